#include <gtest/gtest.h>
TEST(PhpEvaluator, Placeholder) {}
