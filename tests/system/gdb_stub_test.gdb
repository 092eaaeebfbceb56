# Driven by gdb_stub_test.py: the demo under the virtual board's GDB stub,
# from its reset vector through a VLLS3 stop and the wake-up reset to main.
# @AFTER_CLOCK_SETUP@ is the first line of main after BOARD_BootClockRUN().
set pagination off
set confirm off
break main
continue
echo ==clock at main\n
print SystemCoreClock
break application/slcd_low_power/main.cpp:@AFTER_CLOCK_SETUP@
continue
echo ==clock after BOARD_BootClockRUN\n
print SystemCoreClock
echo ==pc before step\n
print/x $pc
step
echo ==pc after step\n
print/x $pc
break low_power_enter_vlls3
continue
echo ==rtc\n
printf "TSR %u TAR %u\n", *(unsigned int *)0x4003D000, *(unsigned int *)0x4003D008
continue
echo ==after the wake-up\n
print $pc == main
kill
