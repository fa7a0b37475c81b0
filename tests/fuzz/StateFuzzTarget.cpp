/*
 * Loads each input into a long-lived processor, checks the resulting parameters, then follows the
 * state through two fresh processors to see whether it survives saving and loading. The first
 * round compares restored values, the second compares saved bytes. The long-lived processor is not
 * reset between inputs, so each one starts from what the last left behind. The seed list at the
 * end supplies starting blobs, two saved by a real instance and the rest written by hand.
 */
#include "StateFuzzTarget.h"

#include "Levels.h"
#include "StateBlob.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ostrel::fuzz
{
namespace
{
struct Restored
{
    float gainDb;
    bool autoGain, bypass;
    int width, height;

    // Floats are compared exactly, since a saved state has to bring back the very same value. A
    // NaN gain would differ even from itself, but checkParameters has already ruled that out for
    // the target.
    bool operator== (const Restored& o) const
    {
        return gainDb == o.gainDb && autoGain == o.autoGain && bypass == o.bypass && width == o.width && height == o.height;
    }
};

Restored restoredOf (const OstrelBriskoProcessor& p)
{
    return { p.gainParam->get(), p.autoGainParam->get(), p.bypassParam->get(), p.editorWidth, p.editorHeight };
}

juce::String describe (const Restored& r)
{
    return "gain " + juce::String (r.gainDb, 6) + " auto " + juce::String ((int) r.autoGain) + " bypass "
         + juce::String ((int) r.bypass) + " size " + juce::String (r.width) + "x" + juce::String (r.height);
}

// Flushes before aborting, because abort() need not write out buffered output. It never returns,
// so the first broken rule ends the run.
[[noreturn]] void fail (const juce::String& rule, const juce::String& detail)
{
    std::fprintf (stderr, "state fuzz: %s\n%s\n", rule.toRawUTF8(), detail.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}

void checkParameters (const OstrelBriskoProcessor& p)
{
    const auto gain = p.gainParam->get();
    // Counts 0.1 dB steps from the bottom of the range: 6.0 gives 300, while 6.05 gives 300.5 and
    // fails. The tolerance of a thousandth of a step absorbs float rounding.
    const auto steps = (gain + 24.0f) / 0.1f;

    // The finite test is needed because every comparison with NaN is false, so the range and grid
    // tests alone would let it through.
    if (! std::isfinite (gain) || gain < -24.0f || gain > 24.0f || std::abs (steps - std::round (steps)) > 1.0e-3f)
        fail ("gain_db off its grid or range", juce::String (gain, 9));

    for (auto* parameter : p.getParameters())
    {
        const auto v = parameter->getValue();
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            fail ("a normalised value outside 0...1", parameter->getName (64) + " " + juce::String (v, 9));
    }

    // Compared without tolerance against the limited gain, so the two must have been set from the
    // same value.
    if (p.handoverGain.load() != ostrel::limitGainDb (gain))
        fail ("handoverGain not seeded from gain_db", juce::String (p.handoverGain.load()) + " vs " + juce::String (gain));
}

juce::MemoryBlock saveOf (OstrelBriskoProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

void StateFuzzer::run (const std::uint8_t* data, std::size_t size)
{
    // The size parameter is an int, so larger sizes are capped rather than converted to a wrong or
    // negative number.
    target.setStateInformation (data, (int) juce::jmin (size, (std::size_t) std::numeric_limits<int>::max()));
    checkParameters (target);

    const auto saved = saveOf (target);

    // A fresh instance starts from its defaults, so a changed value missing from the saved state
    // shows up as a difference.
    OstrelBriskoProcessor second;
    second.setStateInformation (saved.getData(), (int) saved.getSize());

    if (! (restoredOf (second) == restoredOf (target)))
        fail ("a saved state restores differently",
              describe (restoredOf (target)) + " saved as\n" + test::blobText (saved) + "\nrestores as "
                  + describe (restoredOf (second)));

    // The byte comparison starts with this second save. The first one only has to restore equal
    // values; its own bytes are not compared.
    const auto savedAgain = saveOf (second);

    OstrelBriskoProcessor third;
    third.setStateInformation (savedAgain.getData(), (int) savedAgain.getSize());
    const auto savedThird = saveOf (third);

    if (savedThird != savedAgain)
        fail ("re-saving a loaded state changes its bytes",
              test::blobText (savedAgain) + "\nbecomes\n" + test::blobText (savedThird));
}

//==============================================================================
std::vector<juce::MemoryBlock> stateSeeds()
{
    using test::makeStateBlob;
    const juce::String declaration (test::kXmlDeclaration);

    std::vector<juce::MemoryBlock> seeds;

    {
        // What instances save: fresh, and with everything changed.
        juce::ScopedJuceInitialiser_GUI init;
        OstrelBriskoProcessor p;
        seeds.push_back (saveOf (p));

        // The host-facing setter takes a normalised value, so the gain in dB is converted first;
        // for the two switches 1.0 means on.
        p.gainParam->setValueNotifyingHost (p.gainParam->convertTo0to1 (-3.2f));
        p.autoGainParam->setValueNotifyingHost (1.0f);
        p.bypassParam->setValueNotifyingHost (1.0f);
        p.editorWidth = 1400;
        p.editorHeight = 1095;
        seeds.push_back (saveOf (p));
    }

    // Each text mixes ordinary content with something awkward: a gain of 30 above the limit of 24,
    // a lower-case root, repeated or valueless parameters, sizes that are not plain numbers, or a
    // parameter hidden in CDATA.
    const char* texts[] = {
        "<ostrel_brisko_state editorWidth=\"300\"><PARAM id=\"gain_db\" value=\"30\"/></ostrel_brisko_state>",
        "<OSTREL_BRISKO_STATE version=\"2\" editorHeight=\"700\"><PARAM id=\"gain_db\" value=\"6\"/>"
        "<FUTURE a=\"1\"><ITEM b=\"x &amp; y\"/></FUTURE><PARAM value=\"1\" id=\"auto_gain\"/></OSTREL_BRISKO_STATE>",
        "<OSTREL_BRISKO_STATE><PARAM id=\"gain_db\" value=\"6\"/><PARAM id=\"gain_db\" value=\"-6\"/>"
        "<OTHER id=\"bypass\" value=\"1\"/><PARAM id=\"bypass\"/></OSTREL_BRISKO_STATE>",
        "<OSTREL_BRISKO_STATE editorWidth=\" +800px\" editorHeight=\"nan\"><!-- a comment --><PARAM id=\"gain_db\" "
        "value=\"nan\"/><PARAM id=\"bypass\" value=\"0.5\"/><![CDATA[<PARAM id=\"auto_gain\" value=\"1\"/>]]>"
        "</OSTREL_BRISKO_STATE>",
        "<OSTREL_BRISKO_STATE a=\"&#x41;&#65;&lt;&gt;&quot;&apos;\" base64:b=\"3.AAA\"><X><Y><Z/></Y></X></OSTREL_BRISKO_STATE>",
        "<OSTREL_BRISKO_STATE editorWidth=\"1200\">text<PARAM id='gain_db' value='-12.34'/>more</OSTREL_BRISKO_STATE>",
    };

    for (const auto* text : texts)
        seeds.push_back (makeStateBlob (declaration + juce::String::fromUTF8 (text)));

    // These last two go without the declaration: one uses an entity defined in its own DOCTYPE,
    // the other breaks off inside the root tag.
    seeds.push_back (makeStateBlob ("<!DOCTYPE x [<!ENTITY a \"aa\">]><OSTREL_BRISKO_STATE a=\"&a;\"/>"));
    seeds.push_back (makeStateBlob ("<OSTREL_BRISKO_STATE editorWidth=\"1200\"", 1u << 20));
    return seeds;
}
} // namespace ostrel::fuzz
