/*
 * Computes weighted sums, so that an argument lost or misplaced on the way through a late-bound
 * call shifts the answer the driver compares; the last function tests a large return value
 * instead.
 */
#include "platform/lateload/tests/Fixture.h"

#include <cstdarg>

extern "C" {

long late_fixture_sum(long a, long b, long c, long d, long e, long f, long g, long h) {
    return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f + 1000000 * g + 10000000 * h;
}

double late_fixture_mix(double d0, long i0, double d1, long i1, double d2, long i2, double d3, long i3, double d4,
                        long i4, double d5, long i5, double d6, double d7, double d8, long i6) {
    return d0 + 2 * d1 + 4 * d2 + 8 * d3 + 16 * d4 + 32 * d5 + 64 * d6 + 128 * d7 + 256 * d8 +
           double(i0 + 3 * i1 + 9 * i2 + 27 * i3 + 81 * i4 + 243 * i5 + 729 * i6);
}

long late_fixture_varsum(int count, ...) {
    va_list arguments;
    va_start(arguments, count);
    long sum = 0;
    // Multiplying before each addition makes the order count: 1, 2, 3 gives 1, then 5, then 18.
    for (int i = 0; i < count; ++i) sum = sum * 3 + va_arg(arguments, long);
    va_end(arguments);
    return sum;
}

double late_fixture_vardoubles(int count, ...) {
    va_list arguments;
    va_start(arguments, count);
    double sum = 0;
    for (int i = 0; i < count; ++i) sum = sum * 2 + va_arg(arguments, double);
    va_end(arguments);
    return sum;
}

LateFixtureBig late_fixture_big(long seed) {
    // Six longs do not fit the return registers of the common 64-bit ABIs, so the caller passes a
    // hidden pointer for the result.
    LateFixtureBig big{};
    for (long i = 0; i < 6; ++i) big.values[i] = seed * (i + 1);
    return big;
}
}
