#!/usr/bin/env python3
"""Writes a plant program in Structured Text with about N debuggable variables, for the tests and
benchmarks of large programs:

    scripts/generate_plant.py --variables 20000 -o plant20k.st

The program PLANT holds, in proportion to N (the standard sizes are 2 000 and 20 000):
- instances UNIT1..UNITk of the block VALVE_UNIT, each with EN, ENO and 30 variables of its own
  (200 instances at 20 000),
- arrays of 500 INT, REAL and BOOL elements (about half of the variables),
- tanks TANK1..TANKm of the structure TANK_T (LEVEL, TEMP, INLET_OPEN, ALARM, FILLS),
- a few scalars that the rest reads.
Its body updates every variable once a cycle. The same arguments always give the same text.
"""
import argparse
import sys

ARRAY_LEN = 500
UNIT_VARS = 32   # EN, ENO and the 30 declared below
TANK_VARS = 5


def unit_block():
    return """FUNCTION_BLOCK VALVE_UNIT
VAR_INPUT
    DEMAND : REAL;
    ENABLE : BOOL;
    SETPOINT : INT;
    LIMIT_HI : REAL := 95.0;
    LIMIT_LO : REAL := 5.0;
END_VAR
VAR_OUTPUT
    OPEN : BOOL;
    POSITION : REAL;
    FAULT : BOOL;
    CYCLES : UDINT;
    STATE : SINT;
END_VAR
VAR
    RAMP : REAL := 0.5;
    LAST_DEMAND : REAL;
    ERROR : REAL;
    INTEGRAL : REAL;
    GAIN : REAL := 0.8;
    TRAVEL : LREAL;
    STROKES : UINT;
    DIRECTION : BOOL;
    WAS_OPEN : BOOL;
    DWELL : TIME;
    STATUS_WORD : WORD;
    COUNTER : DINT;
    SAMPLE : INT;
    PEAK : REAL;
    MINIMUM : REAL := 100.0;
    FLAGS : BYTE;
    TICKS : ULINT;
    SPARE_A : USINT;
    SPARE_B : LINT;
    SPARE_C : DWORD;
END_VAR
    CYCLES := CYCLES + 1;
    TICKS := TICKS + 1;
    ERROR := DEMAND - POSITION;
    INTEGRAL := INTEGRAL + ERROR * 0.01;
    IF ENABLE THEN
        POSITION := POSITION + GAIN * ERROR * RAMP;
    ELSE
        POSITION := POSITION * 0.9;
    END_IF;
    POSITION := LIMIT(0.0, POSITION, 100.0);
    TRAVEL := TRAVEL + REAL_TO_LREAL(ABS(POSITION - LAST_DEMAND));
    DIRECTION := DEMAND > LAST_DEMAND;
    LAST_DEMAND := DEMAND;
    OPEN := POSITION > 50.0;
    IF OPEN AND NOT WAS_OPEN THEN
        STROKES := STROKES + 1;
    END_IF;
    WAS_OPEN := OPEN;
    FAULT := POSITION > LIMIT_HI OR POSITION < LIMIT_LO;
    IF FAULT THEN STATE := 2; ELSIF OPEN THEN STATE := 1; ELSE STATE := 0; END_IF;
    DWELL := DWELL + T#20ms;
    STATUS_WORD := SHL(BOOL_TO_WORD(OPEN), 1) OR BOOL_TO_WORD(FAULT);
    COUNTER := COUNTER + INT_TO_DINT(SETPOINT);
    SAMPLE := SETPOINT;
    PEAK := MAX(PEAK, POSITION);
    MINIMUM := MIN(MINIMUM, POSITION);
    FLAGS := FLAGS XOR 16#01;
    SPARE_A := SPARE_A + 1;
    SPARE_B := SPARE_B + 1;
    SPARE_C := SPARE_C XOR 16#00000001;
END_FUNCTION_BLOCK
"""


def tank_type():
    return """TYPE TANK_T :
STRUCT
    LEVEL : REAL := 50.0;
    TEMP : REAL := 20.0;
    INLET_OPEN : BOOL;
    ALARM : BOOL;
    FILLS : UDINT;
END_STRUCT;
END_TYPE
"""


def sizes(variables):
    units = max(1, round(variables * 0.32 / UNIT_VARS))
    arrays = max(1, round(variables * 0.5 / ARRAY_LEN))
    rest = variables - units * UNIT_VARS - arrays * ARRAY_LEN - 3
    tanks = max(1, rest // TANK_VARS)
    return units, arrays, tanks


def program(variables):
    units, arrays, tanks = sizes(variables)
    kinds = ["INT", "REAL", "BOOL"]
    out = [tank_type(), unit_block(), "PROGRAM PLANT", "VAR"]
    out.append("    CYCLE : UDINT;")
    out.append("    DEMAND : REAL := 40.0;")
    out.append("    I : INT;")
    for a in range(1, arrays + 1):
        kind = kinds[(a - 1) % 3]
        out.append("    %s_%d : ARRAY[0..%d] OF %s;" % (kind, a, ARRAY_LEN - 1, kind))
    for t in range(1, tanks + 1):
        out.append("    TANK%d : TANK_T;" % t)
    for u in range(1, units + 1):
        out.append("    UNIT%d : VALVE_UNIT;" % u)
    out.append("END_VAR")
    out.append("    CYCLE := CYCLE + 1;")
    out.append("    DEMAND := UDINT_TO_REAL(CYCLE MOD 100);")
    for a in range(1, arrays + 1):
        kind = kinds[(a - 1) % 3]
        name = "%s_%d" % (kind, a)
        update = {"INT": "%s[I] := %s[I] + 1;" % (name, name),
                  "REAL": "%s[I] := %s[I] + 0.5;" % (name, name),
                  "BOOL": "%s[I] := NOT %s[I];" % (name, name)}[kind]
        out.append("    FOR I := 0 TO %d DO %s END_FOR;" % (ARRAY_LEN - 1, update))
    for t in range(1, tanks + 1):
        n = "TANK%d" % t
        out.append("    %s.INLET_OPEN := %s.LEVEL < 40.0;" % (n, n))
        out.append("    IF %s.INLET_OPEN THEN %s.LEVEL := %s.LEVEL + 1.0; %s.FILLS := %s.FILLS + 1;"
                   " ELSE %s.LEVEL := %s.LEVEL - 0.5; END_IF;" % ((n,) * 7))
        out.append("    %s.TEMP := %s.TEMP + 0.01;" % (n, n))
        out.append("    %s.ALARM := %s.LEVEL > 90.0;" % (n, n))
    for u in range(1, units + 1):
        out.append("    UNIT%d(DEMAND := DEMAND, ENABLE := TRUE, SETPOINT := %d);" % (u, u % 100))
    out.append("END_PROGRAM")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--variables", type=int, default=20000)
    parser.add_argument("-o", "--output", help="the .st file to write (default: standard output)")
    args = parser.parse_args()
    if args.variables < 100:
        parser.error("--variables must be at least 100")
    text = program(args.variables)
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
