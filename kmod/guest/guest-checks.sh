# The guest half of the kernel test: loads the modules, starts the
# responder and runs the check suites; one PASS or FAIL line per check.
M=/lib/modules/orv
failed=0

fail() { echo "FAIL $1"; failed=1; }
pass() { echo "PASS $1"; }
suite() { orv_guest_check "$1" || failed=1; }
logged() {
	if dmesg | grep -qF "$1"; then pass "$2"; else fail "$2: no \"$1\" in the kernel log"; fi
}

# The datacache on its own.
insmod $M/datacache.ko && insmod $M/datacache_test.ko || fail "datacache: modules load"
dmesg -c >/dev/null
suite datacache
logged "datacache: write with handle 7: not a record of the datacache" "datacache: a write to an unknown handle is logged"

# The C++ object built with the kernel's flags, through its shim.
if insmod $M/cxx_smoke.ko; then pass "c++ smoke: loads"; else fail "c++ smoke: loads"; fi
logged "cxx_smoke: crc8=0xf4 shape=0x10213243" "c++ smoke: logs through the shim's printk"
record=$(od -An -tx1 /sys/kernel/datacache/cxx_smoke | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
[ "$record" = "f4 00 00 00 43 32 21 10" ] && pass "c++ smoke: its record in the datacache" ||
	fail "c++ smoke: its record in the datacache: got \"$record\""
if rmmod cxx_smoke; then pass "c++ smoke: unloads"; else fail "c++ smoke: unloads"; fi
if rmmod datacache_test && rmmod datacache; then pass "datacache: unloads"; else fail "datacache: unloads"; fi

# The bridges, and the SPI master's refusals of a bad hand-over.
for m in orv_bridge i2c_orv_bridge i2c-dev spi_tamrix_iop; do
	insmod $M/$m.ko || fail "bridges: $m loads"
done
[ "$(cat /sys/bus/i2c/devices/i2c-0/name)" = "orv i2c bridge" ] && pass "i2c bridge: adapter 0" || fail "i2c bridge: adapter 0"
while IFS='|' read -r params message; do
	dmesg -c >/dev/null
	if insmod $M/spi_link_test.ko $params 2>/dev/null; then
		rmmod spi_link_test
		fail "spi master: $params accepted"
	else
		logged "spi_tamrix_iop spi_tamrix_iop.0: $message" "spi master refuses $params"
	fi
	[ -e /sys/bus/platform/devices/spi_tamrix_iop.0 ] && fail "spi master: $params left its device behind"
done <<'CASES'
resource_form=none|no controller_data_ptr resource
resource_form=range|controller_data_ptr does not hold a pin table pointer
resource_form=typed|controller_data_ptr does not hold a pin table pointer
pins=PB0,PB3,PB2,PB0|pin PB0 given twice
pins=PB0,PB3,PE2,PB1|pin table entry 2 is not a pin
pins=PB0,PB3,PB02,PB1|pin table entry 2 is not a pin
pins=PB0,PB3,PB2,PB32|pin table entry 3 is not a pin
CASES
insmod $M/spi_link_test.ko || fail "spi master: the tilt link's hand-over is taken"
[ "$(cat /sys/bus/spi/devices/spi0.0/modalias)" = "spi:spi_tilt" ] && pass "spi master: bus 0 with the tilt MCU's device" || fail "spi master: bus 0 with the tilt MCU's device"
echo spidev >/sys/bus/spi/devices/spi0.0/driver_override
echo spi0.0 >/sys/bus/spi/drivers/spidev/bind

# The channel, with the check program as the responder.
suite bridge

# The models behind both buses.
orv_responder serve &
responder=$!
for i in $(seq 50); do [ -S /run/orv-responder.sock ] && break; sleep 0.1; done
suite i2c
suite spi
orv_guest_check figures
kill $responder
wait $responder 2>/dev/null

for m in spi_link_test spi_tamrix_iop i2c-dev i2c_orv_bridge orv_bridge; do
	rmmod $m || fail "bridges: $m unloads"
done
exit $failed
