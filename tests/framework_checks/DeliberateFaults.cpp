// A test-only program with one deliberate fault of each kind the Debug tier
// must catch (tests/framework_checks/catcher_test.py runs it through the
// tier's launcher): a failed framework assertion, and an object of a class
// with a leak detector that is never deleted. Built in Debug only, where the
// framework's checks are compiled in; never shipped.
//
//   deliberate_faults clean | assertion | leak
//
// Each mode ends with status 0: the framework logs the fault and goes on, so
// only the launcher can tell a faulty run from a clean one.

#include <juce_core/juce_core.h>

#include <cstring>
#include <iostream>

namespace
{
struct LeakedOnPurpose
{
    int value = 0;
    JUCE_LEAK_DETECTOR (LeakedOnPurpose)
};

void assertOnPurpose()
{
    jassertfalse; // the deliberate assertion
}
} // namespace

int main (int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";

    if (std::strcmp (mode, "assertion") == 0)
        assertOnPurpose();
    else if (std::strcmp (mode, "leak") == 0)
        (void) new LeakedOnPurpose(); // the deliberate leak
    else if (std::strcmp (mode, "clean") != 0)
    {
        std::cerr << "usage: deliberate_faults clean | assertion | leak\n";
        return 2;
    }

    std::cout << "deliberate_faults: " << mode << " done" << std::endl;
    return 0;
}
