10 setpin "", din
