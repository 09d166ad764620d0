#pragma once
// A library the tests bind late: functions that take their arguments in every kind of register and on the stack.
extern "C" {

struct LateFixtureBig {
    long values[6];
};

long late_fixture_sum(long a, long b, long c, long d, long e, long f, long g, long h);
double late_fixture_mix(double d0, long i0, double d1, long i1, double d2, long i2, double d3, long i3, double d4,
                        long i4, double d5, long i5, double d6, double d7, double d8, long i6);
long late_fixture_varsum(int count, ...);
double late_fixture_vardoubles(int count, ...);
LateFixtureBig late_fixture_big(long seed);
// Listed beside the others but not defined by the library.
long late_fixture_absent();
// In a library that does not exist.
long late_missing_call();
}
