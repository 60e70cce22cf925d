10 setpin "PA9", din
