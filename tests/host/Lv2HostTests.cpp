// The built LV2 bundle as an LV2 host meets it, through the framework's LV2
// hosting: its identity and parameters, its sound against the VST3 built from
// the same code, the state it hands the host, and the transport as hosts such
// as Ardour report it (a position only when the transport changes); and
// through the LV2 C interface itself, the answers to a host's value reads.

#include "HostHarness.h"
#include "StateBlob.h"

#include <gtest/gtest.h>

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace ostrel::host;
using namespace ostrel::test;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// <bundle>/<binary>.so
juce::File lv2Bundle() { return juce::File (OSTREL_LV2_BINARY).getParentDirectory(); }

// <bundle>/Contents/x86_64-linux/<name>.so
juce::File vst3Bundle()
{
    return juce::File (OSTREL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

const auto kGain = lv2ParameterId ("gain_db");
const auto kAuto = lv2ParameterId ("auto_gain");
const auto kBypass = lv2ParameterId ("bypass");

std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double rate = kRate, int block = kBlock)
{
    juce::String error;
    auto instance = createInstance (bundle, rate, block, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

juce::AudioProcessorParameter& param (juce::AudioPluginInstance& instance, const juce::String& id)
{
    auto* p = findParameter (instance, id);

    if (p == nullptr)
        throw std::runtime_error (("no parameter " + id).toStdString());

    return *p;
}

float gainDb (juce::AudioPluginInstance& instance) { return -24.0f + 48.0f * param (instance, kGain).getValue(); }
bool isOn (juce::AudioPluginInstance& instance, const juce::String& id) { return param (instance, id).getValue() >= 0.5f; }

// The state blob inside the LV2 state the host stores: the plug-in keeps it,
// in the framework's base-64 form, as the value of its StateString property.
std::optional<juce::MemoryBlock> blobInLv2State (const juce::String& lv2State)
{
    const auto key = "<" + juce::String (kLv2Uri) + ":StateString>";
    const auto at = lv2State.indexOf (key);

    if (at < 0)
        return std::nullopt;

    const auto value = lv2State.substring (at + key.length()).fromFirstOccurrenceOf ("\"", false, false)
                                                              .upToFirstOccurrenceOf ("\"", false, false);
    juce::MemoryBlock blob;

    if (! blob.fromBase64Encoding (value))
        return std::nullopt;

    return blob;
}

juce::String stateText (const char* autoGain, const char* bypass, const char* gain)
{
    return juce::String (kXmlDeclaration) + "<OSTREL_BRISKO_STATE editorWidth=\"1093\" editorHeight=\"855\"><PARAM id=\"auto_gain\" value=\""
         + autoGain + "\"/><PARAM id=\"bypass\" value=\"" + bypass + "\"/><PARAM id=\"gain_db\" value=\"" + gain
         + "\"/></OSTREL_BRISKO_STATE>";
}

juce::String lv2State (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state.toString();
}

//==============================================================================
TEST (Lv2Plugin, IsListedUnderItsOwnUriAsAStereoEffect)
{
    auto instance = load (lv2Bundle());
    ASSERT_NE (instance, nullptr);

    const auto desc = instance->getPluginDescription();
    EXPECT_EQ (desc.pluginFormatName, "LV2");
    EXPECT_EQ (desc.fileOrIdentifier, kLv2Uri);
    EXPECT_EQ (desc.name, "OSTREL Brisko");
    EXPECT_EQ (desc.manufacturerName, "KESTRANE AUDIO");
    EXPECT_FALSE (desc.isInstrument);
    EXPECT_EQ (desc.numInputChannels, 2);
    EXPECT_EQ (desc.numOutputChannels, 2);

    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getNumPrograms(), 0) << "no nameless factory preset";
    EXPECT_TRUE (instance->hasEditor());

    using Set = juce::AudioChannelSet;
    EXPECT_TRUE (acceptsLayout (*instance, Set::stereo(), Set::stereo()));
    EXPECT_FALSE (acceptsLayout (*instance, Set::mono(), Set::mono()));
    EXPECT_FALSE (acceptsLayout (*instance, Set::mono(), Set::stereo()));
}

TEST (Lv2Plugin, HasTheThreeParametersWithTheirNamesRangesAndDefaults)
{
    auto instance = load (lv2Bundle());
    ASSERT_NE (instance, nullptr);

    const struct
    {
        juce::String id;
        const char* name;
        float defaultValue; // normalised
        const char* lowest;
        const char* highest;
        int steps;
    } expected[] = {
        // The framework's LV2 hosting shows plain numbers for a continuous
        // parameter: the range -24..+24 dB.
        { kGain, "Gain", 0.5f, "-24", "24", juce::AudioProcessor::getDefaultNumParameterSteps() },
        { kAuto, "Auto Gain", 0.0f, "Off", "On", 2 },
        { kBypass, "Bypass", 0.0f, "Off", "On", 2 },
    };

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.name);
        auto* p = findParameter (*instance, e.id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (64), e.name);
        EXPECT_FLOAT_EQ (p->getDefaultValue(), e.defaultValue);
        EXPECT_FLOAT_EQ (p->getValue(), e.defaultValue);
        EXPECT_EQ (p->getText (0.0f, 64), e.lowest);
        EXPECT_EQ (p->getText (1.0f, 64), e.highest);
        EXPECT_EQ (p->getNumSteps(), e.steps);
        EXPECT_TRUE (p->isAutomatable());
    }

    // The host's own bypass control is the plug-in's lv2:enabled port.
    auto* hostBypass = instance->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter*> (hostBypass)->getParameterID(), "sym:enabled");
}

//==============================================================================
// The same input through the VST3 and the LV2, the same parameter changes from
// the host at the same blocks: every output sample is the same float.
TEST (Lv2Plugin, SoundsBitForBitLikeTheVst3)
{
    auto vst3 = load (vst3Bundle());
    auto lv2 = load (lv2Bundle());
    ASSERT_TRUE (vst3 != nullptr && lv2 != nullptr);

    // Playing, at the position of the block (the framework's VST3 hosting
    // requires one).
    struct PlayingHead final : juce::AudioPlayHead
    {
        juce::int64 samplePosition = 0;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (true);
            info.setTimeInSamples (samplePosition);
            return info;
        }
    } playHead;

    const std::vector<juce::AudioPluginInstance*> both { vst3.get(), lv2.get() };
    const std::vector<std::vector<juce::String>> ids { { "1948451134", "1660902415", "773352680" },
                                                       { kGain, kAuto, kBypass } };

    for (auto* instance : both)
    {
        instance->setPlayHead (&playHead);
        instance->prepareToPlay (kRate, kBlock);
    }

    // What the host changes, and when: [block] = (parameter 0..2, normalised value).
    const std::map<int, std::pair<int, float>> automation {
        { 20, { 0, (-6.5f + 24.0f) / 48.0f } },  // MANUAL -6.5 dB
        { 60, { 0, (12.3f + 24.0f) / 48.0f } },  // +12.3 dB
        { 100, { 2, 1.0f } },                    // bypass
        { 130, { 2, 0.0f } },
        { 150, { 1, 1.0f } },                    // AUTO for three seconds
        { 430, { 1, 0.0f } },                    // back to MANUAL at +12.3 dB
    };

    std::mt19937 random (17);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    juce::AudioBuffer<float> input (2, kBlock), outputs[2] { { 2, kBlock }, { 2, kBlock } };
    juce::MidiBuffer midi;
    double phase = 0.0;
    auto differing = 0;

    for (int block = 0; block < 480; ++block)
    {
        if (const auto change = automation.find (block); change != automation.end())
            for (size_t f = 0; f < both.size(); ++f)
                param (*both[f], ids[f][(size_t) change->second.first]).setValueNotifyingHost (change->second.second);

        // A swelling sine with noise, louder on the left.
        for (int i = 0; i < kBlock; ++i)
        {
            const auto swell = 0.1f + 0.4f * (float) (0.5 + 0.5 * std::sin (phase * 0.0003));
            const auto x = swell * (float) std::sin (phase);
            input.setSample (0, i, x + noise (random));
            input.setSample (1, i, 0.5f * x + noise (random));
            phase += juce::MathConstants<double>::twoPi * 440.0 / kRate;
        }

        for (size_t f = 0; f < both.size(); ++f)
        {
            outputs[f].makeCopyOf (input);
            both[f]->processBlock (outputs[f], midi);
        }

        playHead.samplePosition += kBlock;

        for (int ch = 0; ch < 2; ++ch)
            if (std::memcmp (outputs[0].getReadPointer (ch), outputs[1].getReadPointer (ch), sizeof (float) * kBlock) != 0)
                ++differing;
    }

    EXPECT_EQ (differing, 0) << "channel blocks that differ between the VST3 and the LV2";

    // Both moved the signal: the last block is 12.3 dB up in MANUAL.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (outputs[1].getRMSLevel (0, 0, kBlock) / input.getRMSLevel (0, 0, kBlock)),
                 12.3f, 0.01f);

    for (auto* instance : both)
    {
        instance->releaseResources();
        instance->setPlayHead (nullptr);
    }
}

//==============================================================================
// The plug-in's bypass parameter and the host's lv2:enabled port: the port
// sets the parameter when it changes, and otherwise leaves it as it was set.
TEST (Lv2Plugin, ItsBypassParameterHoldsWhileTheHostLeavesItsEnabledPortAlone)
{
    auto instance = load (lv2Bundle());
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (kRate, kBlock);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;

    // Returns true when every block of `blocks` passes the input unchanged.
    const auto play = [&] (int blocks)
    {
        auto unchanged = true;

        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    buffer.setSample (ch, i, 0.25f * std::sin (0.01f * (float) (i + b * kBlock) + (float) ch));

            const juce::AudioBuffer<float> input (buffer);
            instance->processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                unchanged = unchanged && std::memcmp (buffer.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * kBlock) == 0;
        }

        return unchanged;
    };

    param (*instance, kGain).setValueNotifyingHost ((6.0f + 24.0f) / 48.0f);
    EXPECT_FALSE (play (10)) << "+6 dB changes the signal";

    // Switched on by the host's automation (or the plug-in's power switch).
    param (*instance, kBypass).setValueNotifyingHost (1.0f);
    EXPECT_TRUE (play (50)) << "bypassed for as long as nothing switches it off";
    EXPECT_TRUE (isOn (*instance, kBypass));
    EXPECT_FALSE (instance->getBypassParameter()->getValue() >= 0.5f) << "the host's own bypass is untouched";

    param (*instance, kBypass).setValueNotifyingHost (0.0f);
    EXPECT_FALSE (play (10));

    // The host's own bypass (the enabled port) switches the plug-in's bypass, both ways.
    instance->getBypassParameter()->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (play (20));
    EXPECT_TRUE (isOn (*instance, kBypass)) << "the plug-in tells the host its bypass changed";

    instance->getBypassParameter()->setValueNotifyingHost (0.0f);
    play (2);
    EXPECT_FALSE (play (10));
    EXPECT_FALSE (isOn (*instance, kBypass));

    instance->releaseResources();
}

//==============================================================================
TEST (Lv2Plugin, StoresTheStateBlobByteForByteInsideTheLv2State)
{
    auto instance = load (lv2Bundle());
    ASSERT_NE (instance, nullptr);

    const auto fresh = lv2State (*instance);
    const auto freshBlob = blobInLv2State (fresh);
    ASSERT_TRUE (freshBlob.has_value()) << fresh;
    EXPECT_EQ (freshBlob->getSize(), 229u);
    EXPECT_EQ (*freshBlob, makeStateBlob (stateText ("0.0", "0.0", "0.0")));

    param (*instance, kGain).setValueNotifyingHost ((12.5f + 24.0f) / 48.0f);
    param (*instance, kAuto).setValueNotifyingHost (1.0f);
    instance->prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    buffer.clear();
    instance->processBlock (buffer, midi); // the host hands parameter changes over with a block

    const auto changed = lv2State (*instance);
    const auto changedBlob = blobInLv2State (changed);
    ASSERT_TRUE (changedBlob.has_value()) << changed;
    EXPECT_EQ (*changedBlob, makeStateBlob (stateText ("1.0", "0.0", "12.5"))) << changed;
    instance->releaseResources();

    // A second instance, as a reopened session makes it, takes the state back;
    // the host learns the plug-in's new values from its next block.
    auto second = load (lv2Bundle());
    ASSERT_NE (second, nullptr);
    second->setStateInformation (changed.toRawUTF8(), (int) changed.getNumBytesAsUTF8());
    second->prepareToPlay (kRate, kBlock);
    second->processBlock (buffer, midi);
    second->releaseResources();

    EXPECT_FLOAT_EQ (gainDb (*second), 12.5f);
    EXPECT_TRUE (isOn (*second, kAuto));
    EXPECT_FALSE (isOn (*second, kBypass));

    const auto again = blobInLv2State (lv2State (*second));
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (*again, *changedBlob);
}

TEST (Lv2Plugin, ARestoredBypassStaysOnWhileTheHostRuns)
{
    auto instance = load (lv2Bundle());
    ASSERT_NE (instance, nullptr);

    auto source = load (lv2Bundle());
    ASSERT_NE (source, nullptr);
    param (*source, kBypass).setValueNotifyingHost (1.0f);
    param (*source, kGain).setValueNotifyingHost ((-7.3f + 24.0f) / 48.0f);
    source->prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    buffer.clear();
    source->processBlock (buffer, midi);
    const auto saved = lv2State (*source);
    source->releaseResources();

    instance->setStateInformation (saved.toRawUTF8(), (int) saved.getNumBytesAsUTF8());
    instance->prepareToPlay (kRate, kBlock);

    for (int block = 0; block < 20; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample (ch, i, 0.3f * std::sin (0.02f * (float) (i + block * kBlock)));

        const juce::AudioBuffer<float> input (buffer);
        instance->processBlock (buffer, midi);
        ASSERT_EQ (std::memcmp (buffer.getReadPointer (0), input.getReadPointer (0), sizeof (float) * kBlock), 0) << block;
    }

    EXPECT_TRUE (isOn (*instance, kBypass));
    EXPECT_NEAR (gainDb (*instance), -7.3f, 1.0e-4f);
    instance->releaseResources();
}

//==============================================================================
// Ardour tells an LV2 plug-in the transport's position only when it changes:
// once when it starts, once when it stops. The plug-in's AUTO mode must still
// see six seconds of playback and hand the learnt gain over at the stop, which
// the host sees as parameter changes from the plug-in.
TEST (Lv2Plugin, HandsTheLearntGainOverWhenATransportReportedOnlyOnChangesStops)
{
    struct ChangesOnlyPlayHead final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! changed)
                return {};

            PositionInfo info;
            info.setIsPlaying (playing);
            info.setTimeInSamples (samples);
            info.setBpm (120.0);
            return info;
        }

        void set (bool nowPlaying)
        {
            changed = nowPlaying != playing;
            playing = nowPlaying;
        }

        bool playing = false, changed = true;
        juce::int64 samples = 0;
    } playHead;

    auto instance = load (lv2Bundle());
    ASSERT_NE (instance, nullptr);
    instance->setPlayHead (&playHead);
    instance->prepareToPlay (kRate, kBlock);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    double phase = 0.0;
    constexpr float inputDb = -30.0f; // sine peak

    const auto block = [&]
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const auto x = juce::Decibels::decibelsToGain (inputDb) * (float) std::sin (phase);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
            phase += juce::MathConstants<double>::twoPi * 1000.0 / kRate;
        }

        instance->processBlock (buffer, midi);
        playHead.changed = false;

        if (playHead.playing)
            playHead.samples += kBlock;
    };

    param (*instance, kAuto).setValueNotifyingHost (1.0f);
    block();
    juce::Thread::sleep (200); // the plug-in's timer notices AUTO

    playHead.set (true);
    for (int i = 0; i < (int) (6.0 * kRate / kBlock); ++i)
        block();

    // Stopped: the host goes on calling the plug-in, in real time.
    playHead.set (false);
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;

    while (isOn (*instance, kAuto) && juce::Time::getMillisecondCounter() < deadline)
    {
        block();
        juce::Thread::sleep (10);
    }

    EXPECT_FALSE (isOn (*instance, kAuto)) << "AUTO handed over to MANUAL at the stop";
    // The sine's loudness reads its peak level; the gain takes it to -18 dB.
    EXPECT_NEAR (gainDb (*instance), -18.0f - inputDb, 0.5f);

    instance->releaseResources();
    instance->setPlayHead (nullptr);
}
} // namespace

//==============================================================================
// The plug-in's atom ports through the LV2 C interface, as a host that reads
// parameter values with patch:Get drives them (jalv asks for all of them when
// it shows its controls; a host may ask for one).
namespace
{
class RawLv2Host
{
public:
    RawLv2Host()
    {
        library = dlopen (OSTREL_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
            return;

        const auto entry = reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2_descriptor"));
        descriptor = entry != nullptr ? entry (0) : nullptr;

        if (descriptor == nullptr)
            return;

        mapFeature = { this, [] (LV2_URID_Map_Handle self, const char* uri) { return static_cast<RawLv2Host*> (self)->map (uri); } };
        blockLength = kBlock;
        options[0] = { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), &blockLength };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        const LV2_Feature mapF { LV2_URID__map, &mapFeature }, optionsF { LV2_OPTIONS__options, options },
            boundedF { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] { &mapF, &optionsF, &boundedF, nullptr };
        handle = descriptor->instantiate (descriptor, kRate, juce::File (OSTREL_LV2_BINARY).getParentDirectory().getFullPathName().toRawUTF8(), features);

        if (handle == nullptr)
            return;

        // Ports: audio in 0-1, audio out 2-3, then atom in, atom out, latency,
        // free-wheeling, enabled.
        for (uint32_t i = 0; i < 4; ++i)
            descriptor->connect_port (handle, i, audio[i].data());
        descriptor->connect_port (handle, 4, input.data());
        descriptor->connect_port (handle, 5, output.data());
        descriptor->connect_port (handle, 6, &latency);
        descriptor->connect_port (handle, 7, &freeWheeling);
        descriptor->connect_port (handle, 8, &enabled);
        descriptor->activate (handle);
        lv2_atom_forge_init (&forge, &mapFeature);
    }

    ~RawLv2Host()
    {
        if (handle != nullptr)
        {
            descriptor->deactivate (handle);
            descriptor->cleanup (handle);
        }

        if (library != nullptr)
            dlclose (library);
    }

    bool isReady() const { return handle != nullptr; }

    LV2_URID map (const char* uri)
    {
        const auto [it, added] = urids.emplace (uri, (LV2_URID) urids.size() + 1);
        return it->second;
    }

    // One message of a block: a patch:Set of a parameter (value in its own
    // units, as an atom:Float or, with asBool, an atom:Bool), or a patch:Get
    // of one parameter, of all (empty id), or for another subject.
    struct Message
    {
        enum Kind { set, get, getForAnotherSubject } kind;
        std::string parameterId;
        float value = 0.0f;
        bool asBool = false;
    };

    // Runs one block with these messages; returns the patch:Set messages of
    // the output (parameter id -> value), in the order sent. Each value's
    // atom type goes into sentTypes (parameter id -> "Bool" or "Float").
    std::vector<std::pair<std::string, float>> run (const std::vector<Message>& messages)
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input.data()), sizeof (input));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        for (const auto& m : messages)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, map (m.kind == Message::set ? LV2_PATCH__Set : LV2_PATCH__Get));

            if (m.kind == Message::getForAnotherSubject)
            {
                lv2_atom_forge_key (&forge, map (LV2_PATCH__subject));
                lv2_atom_forge_urid (&forge, map ("urn:another-plug-in"));
            }

            if (! m.parameterId.empty())
            {
                lv2_atom_forge_key (&forge, map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, map ((std::string (kLv2Uri) + ":" + m.parameterId).c_str()));
            }

            if (m.kind == Message::set)
            {
                lv2_atom_forge_key (&forge, map (LV2_PATCH__value));

                if (m.asBool)
                    lv2_atom_forge_bool (&forge, m.value >= 0.5f);
                else
                    lv2_atom_forge_float (&forge, m.value);
            }

            lv2_atom_forge_pop (&forge, &object);
        }

        lv2_atom_forge_pop (&forge, &sequence);

        // The host hands the output port over with its capacity, as a chunk.
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (output.data());
        out->atom.size = (uint32_t) (sizeof (output) - sizeof (LV2_Atom));
        out->atom.type = map (LV2_ATOM__Chunk);

        descriptor->run (handle, kBlock);

        std::vector<std::pair<std::string, float>> sent;
        const auto prefix = std::string (kLv2Uri) + ":";

        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            if (event->body.type != map (LV2_ATOM__Object))
                continue;

            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

            if (object->body.otype != map (LV2_PATCH__Set))
                continue;

            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, map (LV2_PATCH__property), &property, map (LV2_PATCH__value), &value, 0);

            if (property == nullptr || value == nullptr || property->type != map (LV2_ATOM__URID))
                continue;

            const auto id = unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body).substr (prefix.size());

            if (value->type == map (LV2_ATOM__Float))
                sent.emplace_back (id, reinterpret_cast<const LV2_Atom_Float*> (value)->body);
            else if (value->type == map (LV2_ATOM__Bool))
                sent.emplace_back (id, reinterpret_cast<const LV2_Atom_Bool*> (value)->body != 0 ? 1.0f : 0.0f);
            else
                continue;

            sentTypes[id] = value->type == map (LV2_ATOM__Bool) ? "Bool" : "Float";
        }

        return sent;
    }

    std::map<std::string, std::string> sentTypes;

private:
    std::string unmap (LV2_URID urid) const
    {
        for (const auto& [uri, id] : urids)
            if (id == urid)
                return uri;

        return {};
    }

    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    std::map<std::string, LV2_URID> urids;
    LV2_URID_Map mapFeature {};
    int32_t blockLength = 0;
    LV2_Options_Option options[2] {};
    LV2_Atom_Forge forge {};
    std::array<std::array<float, kBlock>, 4> audio {};
    alignas (8) std::array<uint64_t, 1024> input {};
    alignas (8) std::array<uint64_t, 1024> output {};
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
};
} // namespace

TEST (Lv2Plugin, AnswersAHostsValueReadsWithTheCurrentValues)
{
    RawLv2Host host;
    ASSERT_TRUE (host.isReady());

    using M = RawLv2Host::Message;
    using Sent = std::vector<std::pair<std::string, float>>;

    struct Step
    {
        const char* what;
        std::vector<M> messages;
        Sent expected;
    };
    const Step steps[] = {
        { "nothing asked, nothing sent", {}, {} },
        { "the host's own values are not echoed", { { M::set, "gain_db", -6.0f }, { M::set, "bypass", 1.0f } }, {} },
        { "a read of all", { { M::get, "" } }, { { "gain_db", -6.0f }, { "auto_gain", 0.0f }, { "bypass", 1.0f } } },
        { "answered once", {}, {} },
        { "a read of one", { { M::get, "gain_db" } }, { { "gain_db", -6.0f } } },
        { "a read of another", { { M::get, "auto_gain" } }, { { "auto_gain", 0.0f } } },
        { "a read of no parameter of ours", { { M::get, "volume" } }, {} },
        { "a read for another plug-in", { { M::getForAnotherSubject, "" } }, {} },
        { "a change and a read in one block: the new value", { { M::set, "gain_db", -3.0f }, { M::get, "gain_db" } }, { { "gain_db", -3.0f } } },
        { "two reads of one in a block: one answer", { { M::get, "bypass" }, { M::get, "bypass" } }, { { "bypass", 1.0f } } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        auto sent = host.run (step.messages);
        auto expected = step.expected;
        std::sort (sent.begin(), sent.end());
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (sent, expected);
    }
}

// The switches are atom:Bool parameters: their values go out as atom:Bool and
// come in as atom:Bool or, from older sessions and hosts, as atom:Float.
TEST (Lv2Plugin, SwitchesTravelAsBoolsAndTheGainAsAFloat)
{
    RawLv2Host host;
    ASSERT_TRUE (host.isReady());

    using M = RawLv2Host::Message;
    using Sent = std::vector<std::pair<std::string, float>>;

    host.run ({ { M::get, "" } });
    EXPECT_EQ (host.sentTypes, (std::map<std::string, std::string> { { "auto_gain", "Bool" }, { "bypass", "Bool" },
                                                                      { "gain_db", "Float" } }));

    struct Step
    {
        const char* what;
        M set;
        Sent answer;
    };
    const Step steps[] = {
        { "bypass on, as a Bool", { M::set, "bypass", 1.0f, true }, { { "bypass", 1.0f } } },
        { "bypass off, as a Bool", { M::set, "bypass", 0.0f, true }, { { "bypass", 0.0f } } },
        { "bypass on, as a Float", { M::set, "bypass", 1.0f }, { { "bypass", 1.0f } } },
        { "bypass off, as a Float", { M::set, "bypass", 0.0f }, { { "bypass", 0.0f } } },
        { "auto gain on, as a Bool", { M::set, "auto_gain", 1.0f, true }, { { "auto_gain", 1.0f } } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        host.sentTypes.clear();
        host.run ({ step.set });
        EXPECT_EQ (host.run ({ { M::get, step.set.parameterId } }), step.answer);
        EXPECT_EQ (host.sentTypes[step.set.parameterId], "Bool");
    }
}
