#include <gtest/gtest.h>

// Keeps the executable alive until the first real tests of this folder land.
TEST (Build, LinksWithoutTheFramework) { SUCCEED(); }
