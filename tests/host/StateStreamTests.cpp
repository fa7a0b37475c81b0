// The state stream a VST3 host stores in its projects, read and written
// through the module's raw VST3 interfaces (IComponent::getState/setState on a
// memory stream, with the edit controller connected), byte for byte.

#include "HostHarness.h"
#include "StateBlob.h"

#include <gtest/gtest.h>

namespace
{
using namespace ostrel::host;
using namespace ostrel::test;

// Builds the expected state bytes independently of the plug-in and compares them with what real
// instances of the bundle save and load. The expected stream grows in layers: stateText makes the
// XML, makeStateBlob wraps it, withTrailer and bank frame the result, and hostStream puts the host
// header in front. The tests feed such streams to instances through setState, then check the
// parameters by id and the bytes that getState returns. Nested framings carry their sizes in
// front, so each inner layer must be complete before the next is built.
juce::File bundle()
{
    // <bundle>/Contents/x86_64-linux/<name>.so
    return juce::File (OSTREL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

// The ids are literals here and not derived from the parameter names, so a change of id in the
// plug-in has to be matched here.
constexpr std::uint32_t kGainId = 1948451134;
constexpr std::uint32_t kAutoGainId = 1660902415;
constexpr std::uint32_t kBypassId = 773352680;

// The values are passed as strings because the comparison is bytewise: "0.0" and "0" would mean
// the same number but give different streams. rootAttributes follows the element name directly, so
// it must begin with a space unless it is empty.
juce::String stateText (const char* rootAttributes, const char* autoGain, const char* bypass, const char* gain)
{
    return juce::String (kXmlDeclaration) + "<OSTREL_BRISKO_STATE" + rootAttributes + "><PARAM id=\"auto_gain\" value=\""
         + autoGain + "\"/><PARAM id=\"bypass\" value=\"" + bypass + "\"/><PARAM id=\"gain_db\" value=\"" + gain
         + "\"/></OSTREL_BRISKO_STATE>";
}

// Holds what an untouched instance is expected to save: this editor size, both switches off and a
// gain of 0 dB.
const auto kFreshBlob = makeStateBlob (stateText (" editorWidth=\"1093\" editorHeight=\"855\"", "0.0", "0.0", "0.0"));

// The framework's trailer after the blob: eight zero bytes, the length of its
// private data (none) and its marker.
juce::MemoryBlock withTrailer (const juce::MemoryBlock& blob)
{
    // This length is little-endian, whereas the numbers in the bank and the header are big-endian.
    return Bytes().append (blob).zeros (8).le64 (0).text ("JUCEPrivateData").get();
}

// The opaque-chunk bank: "CcnK", the size of the rest, "FBCh", version 2, the
// plug-in code, its version, one program, program 0, 124 reserved bytes, the
// chunk size and the chunk.
juce::MemoryBlock bank (const juce::MemoryBlock& chunk)
{
    // Built separately because its size has to be written before it. The fields ahead of the chunk
    // take 24 + 124 + 4 = 152 bytes.
    const auto rest = Bytes()
                          .text ("FBCh")
                          .be32 (2)
                          .text ("OBR1")
                          .be32 (0x00010000)
                          .be32 (1)
                          .be32 (0)
                          .zeros (124)
                          .be32 ((std::uint32_t) chunk.getSize())
                          .append (chunk)
                          .get();
    // The size leaves out the four-character tag and the size field itself, so it is 8 less than
    // the whole bank.
    return Bytes().text ("CcnK").be32 ((std::uint32_t) rest.getSize()).append (rest).get();
}

// What a host stores: the 16-byte header with the bypass word, then the bank.
juce::MemoryBlock hostStream (const juce::MemoryBlock& blob, bool bypassed)
{
    // The bypass word is independent of the bypass value inside the blob; callers must pass a flag
    // that agrees with the blob if they expect the plug-in to reproduce the stream.
    return Bytes().text ("VstW").be32 (8).be32 (1).be32 (bypassed ? 1 : 0).append (bank (withTrailer (blob))).get();
}

class StateStream : public testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no instance is created from a
    // module that did not open.
    void SetUp() override { ASSERT_TRUE (module.isOpen()) << module.getError(); }

    // GoogleTest makes a new fixture for each test, so each one opens the module anew. Instances
    // are locals of the test body and are therefore destroyed before the module.
    RawModule module { bundle() };
};

TEST_F (StateStream, AFreshInstanceStoresTheFramedBlob)
{
    RawInstance instance (module);
    ASSERT_TRUE (instance.isValid());

    const auto stream = instance.getState();
    ASSERT_TRUE (stream.has_value());
    // 16 bytes of header, 8 of bank tag and size, 152 of bank fields and a 260-byte chunk, trailer
    // included. The bank size is thus 412, the 0x019C spelt out below.
    EXPECT_EQ (stream->getSize(), 436u);
    // The comparison below reads 48 bytes from the stream, so a shorter one must stop the test
    // here.
    ASSERT_GE (stream->getSize(), 48u);

    // The first words, spelt out.
    const auto head = Bytes()
                          .bytes ({ 'V', 's', 't', 'W', 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0 })
                          .bytes ({ 'C', 'c', 'n', 'K', 0, 0, 0x01, 0x9C, 'F', 'B', 'C', 'h', 0, 0, 0, 2 })
                          .bytes ({ 'O', 'B', 'R', '1', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0 })
                          .get();
    EXPECT_EQ (juce::MemoryBlock (stream->getData(), head.getSize()), head);

    EXPECT_EQ (*stream, hostStream (kFreshBlob, false)) << hex (*stream);
}

TEST_F (StateStream, AStoredStreamRestoresIntoASecondInstance)
{
    // Every value differs from a fresh instance's, so a load that did nothing could not pass.
    const auto blob = makeStateBlob (stateText (" editorWidth=\"1200\" editorHeight=\"939\"", "1.0", "1.0", "12.5"));

    RawInstance first (module);
    ASSERT_TRUE (first.isValid());
    ASSERT_TRUE (first.setState (hostStream (blob, true)));

    const auto stored = first.getState();
    ASSERT_TRUE (stored.has_value());
    EXPECT_EQ (*stored, hostStream (blob, true)) << "re-saving a loaded state gives the same bytes";

    RawInstance second (module);
    ASSERT_TRUE (second.isValid());
    ASSERT_TRUE (second.setState (*stored));

    // The gain range of -24 to +24 dB maps linearly to 0..1, so 12.5 dB becomes 36.5 / 48, about
    // 0.76.
    EXPECT_FLOAT_EQ ((float) second.getParamNormalized (kGainId), (12.5f + 24.0f) / 48.0f);
    EXPECT_EQ (second.getParamNormalized (kAutoGainId), 1.0);
    EXPECT_EQ (second.getParamNormalized (kBypassId), 1.0);

    const auto again = second.getState();
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (*again, *stored);
}

TEST_F (StateStream, TheHeaderCarriesTheBypassState)
{
    const struct
    {
        const char* bypass;
        std::uint8_t word;
    } cases[] = { { "1.0", 1 }, { "0.0", 0 } };

    // One instance serves both cases in turn, so the second also shows that loading "0.0" clears
    // the bypass set by the first.
    RawInstance instance (module);
    ASSERT_TRUE (instance.isValid());

    for (const auto& c : cases)
    {
        // The bare blob has no header, so the bypass state can only come from the parameter in the
        // XML.
        ASSERT_TRUE (instance.setState (makeStateBlob (stateText ("", "0.0", c.bypass, "0.0"))));
        const auto stream = instance.getState();
        ASSERT_TRUE (stream.has_value());
        ASSERT_GE (stream->getSize(), 16u);
        // Byte 15 is the low byte of the big-endian bypass word, which occupies bytes 12 to 15.
        EXPECT_EQ (static_cast<const std::uint8_t*> (stream->getData())[15], c.word) << c.bypass;
        EXPECT_EQ (instance.getParamNormalized (kBypassId), (double) c.word);
    }
}

TEST_F (StateStream, AcceptsTheFramingsHostsHandBack)
{
    const auto blob = makeStateBlob (stateText (" editorWidth=\"1200\" editorHeight=\"939\"", "1.0", "0.0", "-6.5"));

    const struct
    {
        const char* what;
        juce::MemoryBlock stream;
    } cases[] = {
        { "header and bank", hostStream (blob, false) },
        { "bank without the header", bank (withTrailer (blob)) },
        { "the blob with the trailer", withTrailer (blob) },
        { "the bare blob", blob },
    };

    for (const auto& c : cases)
    {
        // A new instance for each framing keeps a state loaded by an earlier case from hiding a
        // failed load.
        RawInstance instance (module);
        ASSERT_TRUE (instance.isValid());
        ASSERT_TRUE (instance.setState (c.stream)) << c.what;

        EXPECT_FLOAT_EQ ((float) instance.getParamNormalized (kGainId), (-6.5f + 24.0f) / 48.0f) << c.what;
        EXPECT_EQ (instance.getParamNormalized (kAutoGainId), 1.0) << c.what;
        EXPECT_EQ (instance.getParamNormalized (kBypassId), 0.0) << c.what;

        const auto stored = instance.getState();
        ASSERT_TRUE (stored.has_value());
        // Whichever framing came in, the instance saves the full one with header, bank and
        // trailer.
        EXPECT_EQ (*stored, hostStream (blob, false)) << c.what;
    }
}

TEST_F (StateStream, ADamagedStreamLeavesTheInstanceAsItWas)
{
    // Auto gain on and -6.5 dB differ from the fresh values, so a fall back to defaults would be
    // noticed as well as a partial load.
    const auto blob = makeStateBlob (stateText ("", "1.0", "0.0", "-6.5"));

    // The copy is altered before it is framed, so the sizes around it still agree and only the
    // blob itself is wrong.
    auto wrongMagic = blob;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    const struct
    {
        const char* what;
        juce::MemoryBlock stream;
    } cases[] = {
        { "a blob with a wrong magic", hostStream (wrongMagic, false) },
        { "a blob that is not XML", hostStream (makeStateBlob ("not xml at all"), false) },
        { "a bank cut short", juce::MemoryBlock (hostStream (blob, false).getData(), 100) },
        { "random bytes", Bytes().text ("\x13\x37\xC0\xDE garbage").get() },
    };

    for (const auto& c : cases)
    {
        RawInstance instance (module);
        ASSERT_TRUE (instance.isValid());
        ASSERT_TRUE (instance.setState (hostStream (blob, false)));
        const auto before = instance.getState();

        // The result is not asserted: a case is judged only by the state left behind, whether or
        // not the call reports failure.
        instance.setState (c.stream);

        EXPECT_FLOAT_EQ ((float) instance.getParamNormalized (kGainId), (-6.5f + 24.0f) / 48.0f) << c.what;
        EXPECT_EQ (instance.getParamNormalized (kAutoGainId), 1.0) << c.what;
        // Comparing the whole stream also covers what the two parameter checks above leave out,
        // such as bypass.
        EXPECT_EQ (instance.getState(), before) << c.what;
    }
}
} // namespace
