#pragma once
// ASSERT for coroutines: records the failure and leaves the coroutine.

#include <gtest/gtest.h>

#define CO_PRUEFEN(bedingung, text)                    \
    if (!(bedingung)) {                                \
        ADD_FAILURE() << #bedingung << ": " << (text); \
        co_return;                                     \
    }
