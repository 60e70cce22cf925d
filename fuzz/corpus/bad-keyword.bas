10 then
