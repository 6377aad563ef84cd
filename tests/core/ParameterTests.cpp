#include <gtest/gtest.h>

#include "core/PluginProcessor.h"

TEST (Parameters, ThereAreThirtyThree)
{
    PluginProcessor p;
    EXPECT_EQ (p.getParameters().size(), 33);
}
