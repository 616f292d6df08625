"""REAL and LREAL values of a program's located variables read and written by stock Modbus
clients (Debian's pymodbus and mbpoll): IEEE 754 over two and four registers, high word first.

Run by CTest with /usr/bin/python3; TAVORIN_TYPED_SERVER names the test server and
TAVORIN_TYPED_DESCRIPTION the program it serves (tests/host/data/typed_program.json).
"""
import logging
import os
import struct
import subprocess
import unittest

from pymodbus.client import ModbusTcpClient

SERVER = os.environ.get("TAVORIN_TYPED_SERVER", "")
DESCRIPTION = os.environ.get("TAVORIN_TYPED_DESCRIPTION", "")
logging.getLogger("pymodbus").setLevel(logging.CRITICAL)


def words(fmt, value):
    """The registers of a value packed big-endian: the high word first."""
    packed = struct.pack(fmt, value)
    return [int.from_bytes(packed[i:i + 2], "big") for i in range(0, len(packed), 2)]


def value_of(fmt, registers):
    return struct.unpack(fmt, b"".join(r.to_bytes(2, "big") for r in registers))[0]


class StockClients(unittest.TestCase):
    def setUp(self):
        self.server = subprocess.Popen(
            [SERVER, DESCRIPTION, "SPEED=1.5", "PRECISE=-2.0E-3", "TEMP=21.25", "COLOR=BLUE",
             "COUNTER=-7"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.server.stdout.readline()
        self.assertTrue(line.startswith("port "), line)
        self.port = int(line.split()[1])
        self.client = ModbusTcpClient("127.0.0.1", port=self.port, timeout=5, retries=0)
        self.assertTrue(self.client.connect())

    def tearDown(self):
        self.client.close()
        self.server.stdin.close()
        self.server.wait(timeout=30)
        self.server.stdout.close()

    def get(self, name):
        self.server.stdin.write("get %s\n" % name)
        self.server.stdin.flush()
        return self.server.stdout.readline().strip()

    def test_pymodbus_reads_real_and_lreal_high_word_first(self):
        speed = self.client.read_holding_registers(2, 2, slave=1)  # %QD1
        self.assertEqual(value_of(">f", speed.registers), 1.5)
        precise = self.client.read_holding_registers(8, 4, slave=1)  # %QL2
        self.assertEqual(value_of(">d", precise.registers), -0.002)
        temp = self.client.read_input_registers(6, 2, slave=1)  # %ID3
        self.assertEqual(value_of(">f", temp.registers), 21.25)
        color = self.client.read_holding_registers(1, 1, slave=1)  # %QW1, an enumeration
        self.assertEqual(color.registers, [2])
        counter = self.client.read_holding_registers(1024, 2, slave=1)  # %MD0
        self.assertEqual(value_of(">i", counter.registers), -7)

    def test_pymodbus_writes_real_and_lreal_as_the_program_reads_them(self):
        self.assertFalse(self.client.write_registers(2, words(">f", -0.5), slave=1).isError())
        self.assertEqual(self.get("SPEED"), "-0.5")
        self.assertFalse(
            self.client.write_registers(8, words(">d", 123456.789), slave=1).isError())
        self.assertEqual(self.get("PRECISE"), "123456.789")
        # Not a finite number: refused with exception 03, the value stays.
        refused = self.client.write_registers(2, words(">f", float("inf")), slave=1)
        self.assertTrue(refused.isError())
        self.assertEqual(refused.exception_code, 3)
        self.assertEqual(self.get("SPEED"), "-0.5")
        # An input (%ID) is never written by a Modbus client.
        self.assertTrue(self.client.write_registers(6, words(">f", 1.0), slave=1).isError())
        self.assertEqual(self.get("TEMP"), "21.25")

    def test_mbpoll_reads_a_real_in_big_endian_word_order(self):
        done = subprocess.run(
            ["mbpoll", "-m", "tcp", "-p", str(self.port), "-a", "1", "-0", "-1", "-B",
             "-t", "4:float", "-r", "2", "-c", "1", "127.0.0.1"],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"\[2\]:\s+1\.5")


if __name__ == "__main__":
    unittest.main()
