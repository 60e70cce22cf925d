10 REM dimmer: the voltage on A0 sets the duty of D9's 1 kHz PWM
20 SETPIN "A0", AIN
30 PWM "D9", 1000, PIN("A0") / 3.3 * 100
40 PAUSE 50
50 GOTO 30
