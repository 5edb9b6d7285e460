// The audio path against the real FFmpeg bundle.
#include <gtest/gtest.h>

#include "test_support.h"
