#include "TestSettings.h"

TTestSettings TTestSettings::Clamped() const {
    TTestSettings s;
    s.TimeOut = kTimeOut.Clamp(TimeOut);
    s.TestCount = kTestCount.Clamp(TestCount);
    s.ThreadCount = kThreadCount.Clamp(ThreadCount);
    return s;
}
