#include <gtest/gtest.h>
TEST(PhpMigration, Placeholder) {}
