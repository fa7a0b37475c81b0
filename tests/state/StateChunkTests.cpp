// The state chunk a host stores in its projects: the exact bytes the
// processor writes, every rule by which it reads one back, and what a load
// does to a running instance and its open editor.

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "StateBlob.h"
#include "TemporaryHome.h"
#include "../support/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <thread>

namespace
{
using namespace ostrel::test;

juce::String stateText (const juce::String& rootAttributes, const juce::String& children)
{
    return juce::String (kXmlDeclaration) + "<OSTREL_BRISKO_STATE" + rootAttributes + ">" + children
         + "</OSTREL_BRISKO_STATE>";
}

juce::String param (const char* id, const char* value)
{
    return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

const juce::String kFreshText = stateText (" editorWidth=\"1093\" editorHeight=\"855\"",
                                           param ("auto_gain", "0.0") + param ("bypass", "0.0") + param ("gain_db", "0.0"));

class StateChunk : public testing::Test
{
public:
    // Everything a load may change, as one comparable value.
    struct Snapshot
    {
        double gainDb;
        bool autoGain, bypass;
        int width, height;
        float handoverGainDb;

        bool operator== (const Snapshot& o) const
        {
            return gainDb == o.gainDb && autoGain == o.autoGain && bypass == o.bypass && width == o.width
                && height == o.height && handoverGainDb == o.handoverGainDb;
        }
    };

protected:
    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    juce::String savedText() { return blobText (save()); }

    void load (const juce::MemoryBlock& blob) { processor.setStateInformation (blob.getData(), (int) blob.getSize()); }

    void setGain (float db) { processor.gainParam->setValueNotifyingHost (processor.gainParam->convertTo0to1 (db)); }
    void setAutoGain (bool on) { processor.autoGainParam->setValueNotifyingHost (on ? 1.0f : 0.0f); }
    void setBypass (bool on) { processor.bypassParam->setValueNotifyingHost (on ? 1.0f : 0.0f); }

    Snapshot snapshot() const
    {
        return { (double) processor.gainParam->get(), processor.autoGainParam->get(), processor.bypassParam->get(),
                 processor.editorWidth, processor.editorHeight, processor.handoverGain.load() };
    }

    // A processor that no longer looks fresh, so that a load that changes
    // nothing is told apart from one that restores defaults.
    void makeNonDefault()
    {
        setGain (5.0f);
        setAutoGain (true);
        setBypass (true);
        processor.editorWidth = 700;
        processor.editorHeight = 548;
        processor.handoverGain = 5.0f;
    }

    TemporaryHome home;
    OstrelBriskoProcessor processor;
};

std::ostream& operator<< (std::ostream& os, const StateChunk::Snapshot& s)
{
    return os << "gain " << s.gainDb << " auto " << s.autoGain << " bypass " << s.bypass << " size " << s.width << "x"
              << s.height << " handover " << s.handoverGainDb;
}

//==============================================================================
TEST_F (StateChunk, ANewInstanceSavesThe229ByteBlob)
{
    const auto expected = Bytes()
                              .bytes ({ 0x56, 0x43, 0x32, 0x21, 0xDC, 0x00, 0x00, 0x00 })
                              .text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OSTREL_BRISKO_STATE editorWidth=\"1093\" "
                                     "editorHeight=\"855\"><PARAM id=\"auto_gain\" value=\"0.0\"/><PARAM id=\"bypass\" "
                                     "value=\"0.0\"/><PARAM id=\"gain_db\" value=\"0.0\"/></OSTREL_BRISKO_STATE>")
                              .zeros (1)
                              .get();

    const auto blob = save();
    ASSERT_EQ (blob.getSize(), 229u);
    EXPECT_EQ (blob, expected) << hex (blob);
    EXPECT_EQ (save(), blob) << "saving changes nothing";
}

TEST_F (StateChunk, WritesValuesInTheFrameworksNumberForm)
{
    const struct
    {
        float gainDb;
        bool autoGain, bypass;
        const char *gainText, *autoText, *bypassText;
    } cases[] = {
        { 12.5f, true, false, "12.5", "1.0", "0.0" },
        { -3.2f, false, true, "-3.19999885559082", "0.0", "1.0" },
        { 24.0f, true, true, "24.0", "1.0", "1.0" },
        { -24.0f, false, false, "-24.0", "0.0", "0.0" },
        { -6.0f, false, false, "-6.0", "0.0", "0.0" },
    };

    for (const auto& c : cases)
    {
        setGain (c.gainDb);
        setAutoGain (c.autoGain);
        setBypass (c.bypass);
        processor.editorWidth = 1200;
        processor.editorHeight = 939;

        EXPECT_EQ (savedText(), stateText (" editorWidth=\"1200\" editorHeight=\"939\"",
                                           param ("auto_gain", c.autoText) + param ("bypass", c.bypassText)
                                               + param ("gain_db", c.gainText)))
            << c.gainDb;
    }
}

TEST_F (StateChunk, ALoadedStateIsRewrittenInItsOwnOrder)
{
    // Root attributes of a later version around a missing editorWidth,
    // children out of order, an unknown child, a missing parameter.
    load (makeStateBlob (juce::String (kXmlDeclaration)
                         + "<OSTREL_BRISKO_STATE version=\"2\" editorHeight=\"700\" theme=\"dark\">"
                           "<PARAM id=\"gain_db\" value=\"6\"/>"
                           "<FUTURE a=\"1\"><ITEM b=\"x &amp; y\"/></FUTURE>"
                           "<PARAM value=\"1\" id=\"auto_gain\" extra=\"kept\"/>"
                           "</OSTREL_BRISKO_STATE>"));

    EXPECT_EQ (processor.gainParam->get(), 6.0f);
    EXPECT_TRUE (processor.autoGainParam->get());
    EXPECT_FALSE (processor.bypassParam->get());
    EXPECT_EQ (processor.editorWidth, 1093);
    EXPECT_EQ (processor.editorHeight, 700);

    // Loaded values that the parameters hold exactly keep their text; the
    // appended bypass child gets a value once bypass changes (until then it
    // reads back as the default it is).
    EXPECT_EQ (savedText(), juce::String (kXmlDeclaration)
                                + "<OSTREL_BRISKO_STATE version=\"2\" editorHeight=\"700\" theme=\"dark\" editorWidth=\"1093\">"
                                  "<PARAM id=\"gain_db\" value=\"6\"/>"
                                  "<FUTURE a=\"1\"><ITEM b=\"x &amp; y\"/></FUTURE>"
                                  "<PARAM value=\"1\" id=\"auto_gain\" extra=\"kept\"/>"
                                  "<PARAM id=\"bypass\"/>"
                                  "</OSTREL_BRISKO_STATE>");

    processor.editorWidth = 800;
    processor.editorHeight = 626;
    setBypass (true);
    EXPECT_EQ (savedText(), juce::String (kXmlDeclaration)
                                + "<OSTREL_BRISKO_STATE version=\"2\" editorHeight=\"626\" theme=\"dark\" editorWidth=\"800\">"
                                  "<PARAM id=\"gain_db\" value=\"6\"/>"
                                  "<FUTURE a=\"1\"><ITEM b=\"x &amp; y\"/></FUTURE>"
                                  "<PARAM value=\"1\" id=\"auto_gain\" extra=\"kept\"/>"
                                  "<PARAM id=\"bypass\" value=\"1.0\"/>"
                                  "</OSTREL_BRISKO_STATE>");
}

TEST_F (StateChunk, NamesThatXmlDoesNotAllowAreLeftOut)
{
    // The framework's reader takes these names; its writer must not be given
    // them. The rest of the state loads and is written back without them.
    load (makeStateBlob (juce::String (kXmlDeclaration)
                         + "<OSTREL_BRISKO_STATE editorWidth=\"800\" 9lives=\"1\" editorHeight=\"626\">"
                           "<PARAM id=\"gain_db\" value=\"6\" -x=\"1\"/>"
                           "<1FUTURE a=\"1\"/><.b/>"
                           "<PARAM id=\"auto_gain\" value=\"1\"/>"
                           "</OSTREL_BRISKO_STATE>"));

    EXPECT_EQ (processor.gainParam->get(), 6.0f);
    EXPECT_TRUE (processor.autoGainParam->get());
    EXPECT_EQ (processor.editorWidth, 800);
    EXPECT_EQ (savedText(), juce::String (kXmlDeclaration)
                                + "<OSTREL_BRISKO_STATE editorWidth=\"800\" editorHeight=\"626\">"
                                  "<PARAM id=\"gain_db\" value=\"6\"/>"
                                  "<PARAM id=\"auto_gain\" value=\"1\"/>"
                                  "<PARAM id=\"bypass\"/>"
                                  "</OSTREL_BRISKO_STATE>");
}

TEST_F (StateChunk, ReloadingASavedStateGivesTheSameBytes)
{
    setGain (-3.2f);
    setAutoGain (true);
    processor.editorWidth = 1400;
    processor.editorHeight = 1095;
    const auto first = save();

    OstrelBriskoProcessor second;
    second.setStateInformation (first.getData(), (int) first.getSize());

    juce::MemoryBlock again;
    second.getStateInformation (again);
    EXPECT_EQ (again, first) << blobText (again) << "\n" << blobText (first);
    EXPECT_EQ (second.gainParam->get(), processor.gainParam->get());
    EXPECT_EQ (second.handoverGain.load(), processor.gainParam->get());
}

//==============================================================================
TEST_F (StateChunk, RefusedChunksChangeNothing)
{
    const auto valid = makeStateBlob (kFreshText);
    auto wrongMagic = valid;
    static_cast<char*> (wrongMagic.getData())[3] = '?';

    const struct
    {
        const char* what;
        juce::MemoryBlock blob;
    } cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (valid.getData(), 8) },
        { "wrong magic", wrongMagic },
        { "length zero", makeStateBlob (kFreshText, 0) },
        { "negative length", makeStateBlob (kFreshText, 0xFFFFFFFFu) },
        { "lowest length", makeStateBlob (kFreshText, 0x80000000u) },
        { "not XML", makeStateBlob ("editorWidth=1200") },
        { "cut short", makeStateBlob (kFreshText, 120) },
        { "unclosed root", makeStateBlob (kFreshText.upToLastOccurrenceOf ("</", false, false)) },
        { "another root tag", makeStateBlob (kFreshText.replace ("OSTREL_BRISKO_STATE", "OSTREL_BRISKO")) },
        { "a parameter list only", makeStateBlob (juce::String (kXmlDeclaration) + param ("gain_db", "6")) },
        { "text after the header only", makeStateBlob (kXmlDeclaration) },
    };

    for (const auto& c : cases)
    {
        makeNonDefault();
        const auto before = snapshot();
        const auto savedBefore = save();

        load (c.blob);
        EXPECT_EQ (snapshot(), before) << c.what;
        EXPECT_EQ (save(), savedBefore) << c.what;
    }

    // A null pointer with a size is refused too.
    processor.setStateInformation (nullptr, 229);
}

TEST_F (StateChunk, ReadsTheFrameAsTheFrameworkWritesIt)
{
    const auto text = stateText (" editorWidth=\"900\" editorHeight=\"704\"", param ("gain_db", "-6"));

    const struct
    {
        const char* what;
        juce::MemoryBlock blob;
    } cases[] = {
        { "exact length", makeStateBlob (text) },
        { "length larger than the data: the bytes present count", makeStateBlob (text, 1u << 20) },
        { "no terminator", juce::MemoryBlock (makeStateBlob (text).getData(), makeStateBlob (text).getSize() - 1) },
        { "the text ends at the first zero byte",
          Bytes().text ("VC2!").le32 ((std::uint32_t) text.getNumBytesAsUTF8() + 9).utf8 (text).zeros (1).text ("<garbage").get() },
        { "lower-case root tag", makeStateBlob (text.replace ("OSTREL_BRISKO_STATE", "ostrel_brisko_state")) },
        { "no declaration", makeStateBlob (text.fromFirstOccurrenceOf ("?> ", false, false)) },
    };

    for (const auto& c : cases)
    {
        OstrelBriskoProcessor fresh;
        fresh.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (fresh.gainParam->get(), -6.0f) << c.what;
        EXPECT_EQ (fresh.editorWidth, 900) << c.what;
        EXPECT_EQ (fresh.editorHeight, 704) << c.what;

        // Whatever the case of the loaded tag, the state keeps its own.
        juce::MemoryBlock saved;
        fresh.getStateInformation (saved);
        EXPECT_TRUE (blobText (saved).startsWith (juce::String (kXmlDeclaration) + "<OSTREL_BRISKO_STATE ")) << c.what;
    }
}

TEST_F (StateChunk, ReadsTheEditorSizeAsDecimalIntegers)
{
    const struct
    {
        const char* attributes;
        int width, height;
    } cases[] = {
        { "", 1093, 855 },
        { " editorWidth=\"1200\"", 1200, 855 },
        { " editorHeight=\"600\"", 1093, 600 },
        { " editorWidth=\"  +800px\" editorHeight=\"\t-12.9\"", 800, -12 },
        { " editorWidth=\"wide\" editorHeight=\"\"", 0, 0 },
        { " editorWidth=\"300\" editorHeight=\"99999999999\"", 300, 2147483647 },
        { " editorHeight=\"10\" editorWidth=\"20\"", 20, 10 },
        { " editorWidth=\"640\" editorWidth=\"1200\"", 640, 855 },
    };

    for (const auto& c : cases)
    {
        makeNonDefault();
        load (makeStateBlob (stateText (c.attributes, {})));
        EXPECT_EQ (processor.editorWidth, c.width) << c.attributes;
        EXPECT_EQ (processor.editorHeight, c.height) << c.attributes;
    }
}

TEST_F (StateChunk, SnapsAndLimitsLoadedValuesAsHostValues)
{
    const struct
    {
        const char* gainText;
        double gainDb;
        const char* switchText;
        bool switchOn;
    } cases[] = {
        { "12.34", 12.299999237060547, "1", true },
        { "-3.2", -3.1999988555908203, "0", false },
        { "30", 24.0, "0.5", true },
        { "-30", -24.0, "0.49", false },
        { "1e3", 24.0, "7", true },
        { "0.04", 0.0, "-1", false },
        { "loud", 0.0, "on", false },
        { "", 0.0, "", false },
        { "nan", 0.0, "NaN", false },
        { " -6.5 dB", -6.5, " 1.0", true },
    };

    for (const auto& c : cases)
    {
        makeNonDefault();
        setAutoGain (! c.switchOn);
        setBypass (! c.switchOn);

        load (makeStateBlob (stateText ({}, param ("auto_gain", c.switchText) + param ("bypass", c.switchText)
                                                + param ("gain_db", c.gainText))));
        EXPECT_EQ ((double) processor.gainParam->get(), c.gainDb) << c.gainText;
        EXPECT_EQ (processor.autoGainParam->get(), c.switchOn) << c.switchText;
        EXPECT_EQ (processor.bypassParam->get(), c.switchOn) << c.switchText;
        for (auto* parameter : processor.getParameters())
            EXPECT_TRUE (std::isfinite (parameter->getValue())) << c.gainText;
        EXPECT_EQ (processor.handoverGain.load(), processor.gainParam->get()) << c.gainText;
    }
}

TEST_F (StateChunk, MissingParametersAndValuesTakeTheirDefaults)
{
    // The example of a chunk holding a single out-of-range parameter.
    makeNonDefault();
    load (makeStateBlob (stateText ({}, param ("gain_db", "30"))));
    EXPECT_EQ (snapshot(), (Snapshot { 24.0, false, false, 1093, 855, 24.0f }));

    makeNonDefault();
    load (makeStateBlob (stateText ({}, "<PARAM id=\"gain_db\"/><PARAM id=\"bypass\" value=\"1\"/>")));
    EXPECT_EQ (snapshot(), (Snapshot { 0.0, false, true, 1093, 855, 0.0f }));

    makeNonDefault();
    load (makeStateBlob (stateText ({}, {})));
    EXPECT_EQ (snapshot(), (Snapshot { 0.0, false, false, 1093, 855, 0.0f }));
}

TEST_F (StateChunk, TheFirstChildWithAnIdCountsAndTheOthersAreKept)
{
    const auto loaded = juce::String (kXmlDeclaration)
                      + "<OSTREL_BRISKO_STATE editorWidth=\"1093\" editorHeight=\"855\">"
                        "<PARAM id=\"gain_db\" value=\"6\"/>"
                        "<PARAM id=\"gain_db\" value=\"-6\" note=\"second\"/>"
                        "<OTHER id=\"bypass\" value=\"1\"/>"
                        "<PARAM id=\"bypass\" value=\"0\"/>"
                        "<PARAM id=\"auto_gain\" value=\"0\"/>"
                        "<PARAM id=\"gain_db\" value=\"-12\"/>"
                        "</OSTREL_BRISKO_STATE>";
    load (makeStateBlob (loaded));

    EXPECT_EQ (processor.gainParam->get(), 6.0f);
    EXPECT_TRUE (processor.bypassParam->get()) << "the first child with the id, whatever its tag";

    setGain (3.0f);
    setBypass (false);
    const auto expected = juce::String (kXmlDeclaration)
                        + "<OSTREL_BRISKO_STATE editorWidth=\"1093\" editorHeight=\"855\">"
                          "<PARAM id=\"gain_db\" value=\"3.0\"/>"
                          "<PARAM id=\"gain_db\" value=\"-6\" note=\"second\"/>"
                          "<OTHER id=\"bypass\" value=\"0.0\"/>"
                          "<PARAM id=\"bypass\" value=\"0\"/>"
                          "<PARAM id=\"auto_gain\" value=\"0\"/>"
                          "<PARAM id=\"gain_db\" value=\"-12\"/>"
                          "</OSTREL_BRISKO_STATE>";
    const auto saved = save();
    EXPECT_EQ (blobText (saved), expected);

    OstrelBriskoProcessor second;
    second.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (second.gainParam->get(), 3.0f);
    EXPECT_FALSE (second.bypassParam->get());

    juce::MemoryBlock again;
    second.getStateInformation (again);
    EXPECT_EQ (again, saved);
}

TEST_F (StateChunk, ALoadTouchesNeitherTheSignalPathNorTheSettingsFile)
{
    processor.autoStopEnabled = false;
    load (makeStateBlob (stateText (" editorWidth=\"1200\" editorHeight=\"939\"", param ("gain_db", "6"))));
    save();

    EXPECT_FALSE (processor.autoStopEnabled.load());
    EXPECT_TRUE (home.getFolder().findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
}

//==============================================================================
// Chunks a damaged or hostile project could hold: each is refused or read
// as far as it goes, and the instance stays usable.
TEST_F (StateChunk, SurvivesHostileChunks)
{
    const auto root = juce::String ("<OSTREL_BRISKO_STATE editorWidth=\"1200\">");
    const auto close = juce::String ("</OSTREL_BRISKO_STATE>");

    const struct
    {
        const char* what;
        juce::String text;
        bool loads;
    } cases[] = {
        { "elements nested half a million deep", root + juce::String::repeatedString ("<a>", 500000) + close, false },
        { "an entity that expands itself without end",
          "<!DOCTYPE x [<!ENTITY a \"&xa;\">]>" + root + "<PARAM id=\"gain_db\" value=\"&a;\"/>" + close, false },
        { "exponentially expanding entities",
          "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
          "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
              + root + "<PARAM id=\"gain_db\" value=\"&d;\"/>" + close,
          false },
        { "an external entity", "<!DOCTYPE x SYSTEM \"/etc/passwd\">" + root + close, false },
        { "a processing instruction before text", root + "<?pi?>text" + close, false },
        { "a processing instruction between elements", root + "<?pi?><PARAM id=\"gain_db\" value=\"6\"/>" + close, false },
        { "a text of more than 64 KiB", root + "<PARAM id=\"gain_db\" value=\"6\" pad=\"" + juce::String::repeatedString ("x", 70000) + "\"/>" + close, false },
        { "an unfinished character reference at the end", root + "<PARAM id=\"gain_db\" value=\"&#x4", false },
        { "an unterminated character reference in a value", root + "<PARAM id=\"gain_db\" value=\"&#x41\"/>" + close, false },
        { "a huge character reference", root + "<PARAM id=\"gain_db\" value=\"&#99999999999;\"/>" + close, true },
        { "four hundred unknown children", root + juce::String::repeatedString ("<X/>", 400) + close, true },
        { "a thousand unknown children", root + juce::String::repeatedString ("<X/>", 1000) + close, false },
        { "a value that grows past the limits when escaped again",
          root + "<X v=\"" + juce::String::repeatedString ("\n", 20000) + "\"/>" + close, false },
        { "unknown children nested 200 deep",
          root + juce::String::repeatedString ("<X>", 200) + juce::String::repeatedString ("</X>", 200) + close, true },
        { "a root cut off after its tag", root.dropLastCharacters (1), true },
    };

    for (const auto& c : cases)
    {
        makeNonDefault();
        const auto before = snapshot();
        load (makeStateBlob (kXmlDeclaration + c.text));

        if (c.loads)
            EXPECT_EQ (processor.editorWidth, 1200) << c.what;
        else
            EXPECT_EQ (snapshot(), before) << c.what;

        // Still saves and reloads consistently.
        const auto saved = save();
        OstrelBriskoProcessor second;
        second.setStateInformation (saved.getData(), (int) saved.getSize());
        juce::MemoryBlock again;
        second.getStateInformation (again);
        EXPECT_EQ (again, saved) << c.what;
    }
}

TEST_F (StateChunk, TextThatIsNotUtf8RestoresNothing)
{
    const auto text = stateText (" editorWidth=\"1200\" name=\"NAME\"", param ("gain_db", "6"));
    const auto withName = [&text] (std::initializer_list<std::uint8_t> name)
    {
        const auto before = text.upToFirstOccurrenceOf ("NAME", false, false);
        const auto after = text.fromFirstOccurrenceOf ("NAME", false, false);
        return Bytes().text ("VC2!").le32 ((std::uint32_t) (before.getNumBytesAsUTF8() + name.size() + after.getNumBytesAsUTF8()))
            .utf8 (before).bytes (name).utf8 (after).zeros (1).get();
    };

    const struct
    {
        const char* what;
        juce::MemoryBlock blob;
    } cases[] = {
        { "a lead byte at the very end", Bytes().text ("VC2!").le32 ((std::uint32_t) text.getNumBytesAsUTF8() + 1).utf8 (text).bytes ({ 0xF0 }).get() },
        { "a sequence cut off by the length", Bytes().text ("VC2!").le32 (8).text ("<?xml \xE6\x97\xA5").get() },
        { "a stray continuation byte", withName ({ 0x80 }) },
        { "an overlong '<'", withName ({ 0xC0, 0xBC }) },
        { "a surrogate", withName ({ 0xED, 0xA0, 0x80 }) },
        { "beyond U+10FFFF", withName ({ 0xF4, 0x90, 0x80, 0x80 }) },
        { "a five-byte form", withName ({ 0xF8, 0x88, 0x80, 0x80, 0x80 }) },
        { "bytes that are not UTF-8 at all", withName ({ 0xFF, 0xFE }) },
    };

    for (const auto& c : cases)
    {
        makeNonDefault();
        const auto before = snapshot();
        load (c.blob);
        EXPECT_EQ (snapshot(), before) << c.what;
    }

    // Well-formed text in any script loads, and is written back escaped.
    load (withName ({ 0xC3, 0xA9, 0xE6, 0x97, 0xA5, 0xF0, 0x9F, 0x8E, 0x9A }));
    EXPECT_EQ (processor.gainParam->get(), 6.0f);
    EXPECT_EQ (processor.editorWidth, 1200);
    EXPECT_TRUE (savedText().contains ("name=\"&#233;&#26085;&#127898;\""));
}

//==============================================================================
class StateChunkWithEditor : public StateChunk
{
protected:
    void SetUp() override
    {
        editor.reset (processor.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<OstrelBriskoEditor*> (editor.get()), nullptr);
        editor->setTopLeftPosition (17, 23);
    }

    // As a host deletes it: the processor is told first.
    void TearDown() override
    {
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    int maximumWidth() const { return static_cast<OstrelBriskoEditor&> (*editor).getDynamicMaximumEditorWidth(); }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

TEST_F (StateChunkWithEditor, AnOpenEditorTakesTheLoadedWidthAtOnce)
{
    ASSERT_GE (maximumWidth(), 1093) << "a display too small for this test";

    const struct
    {
        const char* attributes;
        int width, height;
    } cases[] = {
        { " editorWidth=\"300\" editorHeight=\"200\"", 546, 427 },
        { " editorWidth=\"800\" editorHeight=\"100\"", 800, 626 },
        { " editorWidth=\"1093\"", 1093, 855 },
        { " editorWidth=\"0\" editorHeight=\"0\"", 546, 427 },
        { " editorWidth=\"-40\"", 546, 427 },
        { " editorWidth=\"wide\"", 546, 427 },
        { "", 1093, 855 },
    };

    for (const auto& c : cases)
    {
        load (makeStateBlob (stateText (c.attributes, {})));
        EXPECT_EQ (editor->getWidth(), c.width) << c.attributes;
        EXPECT_EQ (editor->getHeight(), c.height) << c.attributes;
        EXPECT_EQ (editor->getPosition(), juce::Point<int> (17, 23)) << c.attributes;

        // The editor mirrors its new size, so the next save holds it.
        EXPECT_TRUE (savedText().contains ("editorWidth=\"" + juce::String (c.width) + "\" editorHeight=\""
                                           + juce::String (c.height) + "\""))
            << c.attributes;
    }
}

// Hosts also load from threads of their own; the editor, a component, is
// resized on the message thread, as soon as it gets there.
TEST_F (StateChunkWithEditor, ALoadFromAnotherThreadResizesTheEditorOnTheMessageThread)
{
    ASSERT_GE (maximumWidth(), 1093) << "a display too small for this test";
    editor->setSize (1093, 855);

    std::thread host ([this] { load (makeStateBlob (stateText (" editorWidth=\"800\"", {}))); });
    host.join();
    EXPECT_EQ (editor->getWidth(), 1093) << "the loading thread touched the editor";

    ostrel::test::pumpMessages (100);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (17, 23, 800, 626));
    EXPECT_TRUE (savedText().contains ("editorWidth=\"800\" editorHeight=\"626\""));
}

TEST_F (StateChunkWithEditor, AnOpenEditorIsNeverWiderThanItsScreenAllows)
{
    load (makeStateBlob (stateText (" editorWidth=\"100000\"", {})));
    EXPECT_EQ (editor->getWidth(), maximumWidth());
    EXPECT_EQ (editor->getHeight(), juce::roundToInt (maximumWidth() * 855.0 / 1093.0));
}

TEST_F (StateChunkWithEditor, ARefusedChunkLeavesTheEditorAlone)
{
    editor->setSize (900, 704);
    load (makeStateBlob (stateText (" editorWidth=\"300\"", {}), 0));
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (17, 23, 900, 704));
}
} // namespace
