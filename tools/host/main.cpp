// ostrel-host: prints what a VST3 or LV2 host sees of a plug-in bundle.
//
//   ostrel-host <path to .vst3 or .lv2 bundle>

#include "HostHarness.h"

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: ostrel-host <bundle.vst3 or bundle.lv2>\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));

    if (! bundle.exists())
    {
        std::cerr << "ostrel-host: no such bundle: " << bundle.getFullPathName() << "\n";
        return 1;
    }

    const auto report = ostrel::host::describe (bundle);
    std::cout << report.toStdString();
    return report.contains ("Cannot ") ? 1 : 0;
}
