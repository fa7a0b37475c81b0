#include "PluginProcessor.h"

#include "EditorSizing.h"
#include "Levels.h"
#include "PluginEditor.h"

std::atomic<bool> OstrelBriskoProcessor::sessionGreetingShown { false };

namespace
{
constexpr int kProcessorTimerPeriodMs = 50;
constexpr std::uint32_t kIdleAfterMs = 200;         // no block for this long: idle
constexpr std::uint32_t kStallAfterMs = 1000;       // no block for this long: the host has stalled
constexpr double kAutoStopArmSeconds = 5.0;         // playback with signal before the hand-over is armed
constexpr float kAutoStopSignalDb = -60.0f;         // dBFS block peak that counts as signal
constexpr float kAutoClipLevel = 0.8912509f;        // -1 dBFS, the output limit of automatic mode
} // namespace

// The audio thread shares only single atomic values; none of them may hide a lock.
static_assert (std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
               && std::atomic<std::int32_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free);

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout OstrelBriskoProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamIDs::gainDb, 1 },
                                                             "Gain",
                                                             juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f),
                                                             0.0f));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIDs::autoGain, 1 },
                                                            "Auto Gain",
                                                            false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIDs::bypass, 1 },
                                                            "Bypass",
                                                            false));
    return layout;
}

OstrelBriskoProcessor::OstrelBriskoProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "OSTREL_BRISKO_STATE", createParameterLayout()),
      gainParam (dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (ParamIDs::gainDb))),
      autoGainParam (dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (ParamIDs::autoGain))),
      bypassParam (dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (ParamIDs::bypass)))
{
    handoverGain.store (ostrel::limitGainDb (gainParam->get()));
    startTimer (kProcessorTimerPeriodMs);
}

OstrelBriskoProcessor::~OstrelBriskoProcessor()
{
    stopTimer();
}

//==============================================================================
const juce::String OstrelBriskoProcessor::getName() const { return "OSTREL Brisko"; }

double OstrelBriskoProcessor::getTailLengthSeconds() const { return 0.0; }
bool OstrelBriskoProcessor::acceptsMidi() const { return false; }
bool OstrelBriskoProcessor::producesMidi() const { return false; }
bool OstrelBriskoProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* OstrelBriskoProcessor::getBypassParameter() const { return bypassParam; }

juce::AudioProcessorEditor* OstrelBriskoProcessor::createEditor() { return new OstrelBriskoEditor (*this); }
bool OstrelBriskoProcessor::hasEditor() const { return true; }

int OstrelBriskoProcessor::getNumPrograms() { return 1; }
int OstrelBriskoProcessor::getCurrentProgram() { return 0; }
void OstrelBriskoProcessor::setCurrentProgram (int) {}
const juce::String OstrelBriskoProcessor::getProgramName (int) { return {}; }
void OstrelBriskoProcessor::changeProgramName (int, const juce::String&) {}

bool OstrelBriskoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
void OstrelBriskoProcessor::prepareToPlay (double sampleRate, int)
{
    levelMeter.prepare (sampleRate);
    gainComputer.prepare (sampleRate);

    maxPeakDb = ostrel::kFloorDb;
    prevAutoOn = false;
    prevHostPlaying = false;

    autoStopSampleCount = 0;
    autoStopSignalSeen = false;
    autoStopWasPlaying = false;
    autoStopArmed.store (false, std::memory_order_relaxed);
    processingStalled = false;
    timerPrimed = false;

    transportStopped.store (false, std::memory_order_relaxed);
    isHostPlayingForTimer.store (false, std::memory_order_relaxed);

    processingIdle.store (true, std::memory_order_relaxed);
    resetRequested.store (true, std::memory_order_relaxed);
    gainResyncRequested.store (false, std::memory_order_relaxed);

    adaptiveRms.prepare (sampleRate);
}

void OstrelBriskoProcessor::releaseResources()
{
    levelMeter.reset();
    gainComputer.snapToGainDb();
    maxPeakDb = ostrel::kFloorDb;
    adaptiveRms.reset();

    processingIdle.store (true, std::memory_order_relaxed);
    resetRequested.store (true, std::memory_order_relaxed);
    gainResyncRequested.store (false, std::memory_order_relaxed);
}

int OstrelBriskoProcessor::raiseHoldLength() const noexcept
{
    return (int) std::lround (GainComputer::kRaiseHoldSeconds * getSampleRate());
}

void OstrelBriskoProcessor::resetMeasurement() noexcept
{
    adaptiveRms.reset();
    levelMeter.reset();
    maxPeakDb = ostrel::kFloorDb;
    autoStopSampleCount = 0;
    autoStopSignalSeen = false;
    autoStopArmed.store (false, std::memory_order_relaxed);
    autoStopWasPlaying = false;
    raiseHoldSamples = raiseHoldLength();
}

void OstrelBriskoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    constexpr auto relaxed = std::memory_order_relaxed;

    // Transport: without a play head or a position the host counts as playing.
    auto playing = true;

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            playing = position->getIsPlaying();

    isHostPlaying.store (playing, relaxed);
    isHostPlayingForTimer.store (playing, relaxed);

    if (! playing && prevHostPlaying)
        transportStopped.store (true, relaxed);

    processingIdle.store (false, relaxed);

    // Bypass: the input passes untouched; the meter starts afresh when it ends
    // and the gain waits at its last commanded value.
    if (bypassParam->get())
    {
        levelMeter.reset();
        gainComputer.snapToGainDb();
        return;
    }

    const auto reset = resetRequested.exchange (false, std::memory_order_acq_rel);
    const auto resync = gainResyncRequested.exchange (false, std::memory_order_acq_rel);
    const auto started = playing && ! prevHostPlaying;

    if (reset || resync || started)
        resetMeasurement();

    prevHostPlaying = playing;

    const auto autoOn = autoGainParam->get();

    if (autoOn != prevAutoOn)
    {
        gainComputer.setAutomatic (autoOn);

        if (autoOn && ! (reset || resync || started))
            raiseHoldSamples = raiseHoldLength();
    }

    prevAutoOn = autoOn;

    if (resync && autoOn)
        gainComputer.jumpToGainDb (gainParam->get());

    if (! autoOn)
        gainComputer.setTargetGainDb (gainParam->get());

    // Measurements, all on the input before the gain.
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    const auto hasAudio = numChannels > 0 && numSamples > 0;

    levelMeter.process (buffer);
    countAutoStop (playing, numSamples);

    if (hasAudio)
        adaptiveRms.process (buffer.getReadPointer (0),
                             buffer.getReadPointer (numChannels > 1 ? 1 : 0),
                             numSamples);

    maxPeakDb = std::max (maxPeakDb, levelMeter.getPeakDb());

    if (autoOn)
    {
        if (raiseHoldSamples > 0)
            raiseHoldSamples = std::max (0, raiseHoldSamples - numSamples);

        if (levelMeter.getRmsDb() >= GainComputer::kFreezeBelowRmsDb)
        {
            autoRmsDb = adaptiveRms.getAdaptiveRmsDb();

            // While the loudness window holds nothing but digital silence there is no
            // loudness to aim at: its empty reading would drive the gain towards
            // +24 dB at the first note after a silent stretch. The gain waits for
            // the first 0.1 s of signal to be measured instead.
            if (adaptiveRms.hasMeasurement())
                gainComputer.updateAutomaticGain (autoRmsDb, levelMeter.getRmsDb(), raiseHoldSamples > 0);
        }
    }

    // Gain, then the -1 dBFS safety clip of automatic mode.
    if (hasAudio)
        gainComputer.applyGain (buffer.getArrayOfWritePointers(),
                                std::min (numChannels, LevelMeter::kMaxMeterChannels),
                                numSamples);

    if (autoOn)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* samples = buffer.getWritePointer (ch);

            for (int i = 0; i < numSamples; ++i)
                samples[i] = juce::jlimit (-kAutoClipLevel, kAutoClipLevel, samples[i]);
        }

        handoverGain.store (ostrel::limitGainDb (gainComputer.getCurrentGainDb()), relaxed);
    }

    // Telemetry.
    const auto gainDb = gainComputer.getCurrentGainDb();
    publishedRmsDb.store (levelMeter.getRmsDb(), relaxed);
    publishedPeakDb.store (levelMeter.getPeakDb(), relaxed);
    publishedVuDb.store (levelMeter.getVuDb(), relaxed);
    publishedGainDb.store (gainDb, relaxed);
    publishedMaxPeakDb.store (maxPeakDb, relaxed);
    publishedLed.store (LevelMeter::lampState (levelMeter.getPeakDb(), levelMeter.getRmsDb(), gainDb), relaxed);
    publishedAutoRmsDb.store (autoRmsDb, relaxed);

    lastBlockMs.exchange (juce::Time::getMillisecondCounter());
}

//==============================================================================
void OstrelBriskoProcessor::countAutoStop (bool playing, int numSamples) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto enabled = autoStopEnabled.load (relaxed);

    if (! autoGainParam->get() || bypassParam->get())
    {
        autoStopSampleCount = 0;
        autoStopSignalSeen = false;
        autoStopArmed.store (false, relaxed);
    }
    else if (! (playing && enabled))
    {
        // Stopped with the option on: the seen signal and the armed state wait
        // for the timer, which acts on the stop.
        autoStopSampleCount = 0;

        if (! enabled)
        {
            autoStopSignalSeen = false;
            autoStopArmed.store (false, relaxed);
        }
    }
    else
    {
        if (! autoStopWasPlaying)
        {
            autoStopSampleCount = 0;
            autoStopSignalSeen = false;
            autoStopArmed.store (false, relaxed);
        }

        if (! autoStopSignalSeen && levelMeter.getPeakDb() >= kAutoStopSignalDb)
            autoStopSignalSeen = true;

        if (autoStopSignalSeen)
        {
            autoStopSampleCount += (std::uint64_t) std::max (0, numSamples);

            if (autoStopSampleCount >= (std::uint64_t) (kAutoStopArmSeconds * getSampleRate()))
                autoStopArmed.store (true, relaxed);
        }

        // The gain at the end of the previous block.
        autoStopGainDb.store (ostrel::limitGainDb (gainComputer.getCurrentGainDb()), relaxed);
    }

    autoStopWasPlaying = playing;
}

void OstrelBriskoProcessor::timerCallback()
{
    constexpr auto relaxed = std::memory_order_relaxed;

    const auto now = juce::Time::getMillisecondCounter();
    const auto last = lastBlockMs.load();
    const std::uint32_t elapsed = last == 0 ? 0u : now - last;
    const auto recent = last != 0 && elapsed < kIdleAfterMs;

    auto stalled = false;
    auto newlyStalled = false;

    if (! recent)
    {
        processingIdle.store (true, relaxed);
        stalled = elapsed >= kStallAfterMs;
        newlyStalled = stalled && ! processingStalled;
    }

    if (transportStopped.exchange (false))
    {
        if (! bypassParam->get())
        {
            const auto armed = autoStopArmed.exchange (false);

            if (armed && autoGainParam->get() && autoStopEnabled.load (relaxed))
                performAutoStop();
        }

        processingIdle.store (true, relaxed);
        resetRequested.store (true, relaxed);
    }
    else if (newlyStalled && isHostPlayingForTimer.load (relaxed) && autoGainParam->get()
             && ! bypassParam->get() && autoStopEnabled.load (relaxed))
    {
        // The host stopped calling us while the transport was playing.
        if (autoStopArmed.exchange (false))
        {
            performAutoStop();
            resetRequested.store (true, relaxed);
        }
    }

    processingStalled = stalled;

    const auto autoNow = autoGainParam->get();

    if (timerPrimed)
    {
        if (autoNow && ! timerPrevAutoOn)
        {
            handoverGain.store (ostrel::limitGainDb (gainParam->get()), relaxed);

            // Without live playback, the next block starts automatic mode from
            // the manual gain with a fresh measurement.
            if (! (recent && isHostPlayingForTimer.load (relaxed)))
            {
                resetRequested.store (true, relaxed);
                gainResyncRequested.store (true, relaxed);
            }
        }

        timerPrevAutoOn = autoNow;
    }
    else
    {
        // The first tick after prepareToPlay only observes.
        timerPrevAutoOn = autoNow;
        timerPrimed = true;
    }
}

void OstrelBriskoProcessor::performAutoStop()
{
    const auto learntGainDb = ostrel::limitGainDb (autoStopGainDb.load (std::memory_order_relaxed));
    gainParam->setValueNotifyingHost (gainParam->convertTo0to1 (learntGainDb));
    autoGainParam->setValueNotifyingHost (0.0f);
}

//==============================================================================
void OstrelBriskoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    auto xml = state.createXml();

    if (xml == nullptr)
        return;

    // A loaded child that repeats an earlier child's parameter id holds the
    // index of that earlier child in place of its id (see the loading code
    // below), so that no parameter attaches to it. It is written out with the
    // id it was loaded with.
    for (int i = 0; i < state.getNumChildren(); ++i)
    {
        const auto& id = state.getChild (i).getProperty ("id");

        if (id.isInt())
            if (auto* element = xml->getChildElement (i))
                element->setAttribute ("id", state.getChild ((int) id).getProperty ("id").toString());
    }

    xml->setAttribute ("editorWidth", editorWidth.load());
    xml->setAttribute ("editorHeight", editorHeight.load());
    copyXmlToBinary (*xml, destData);
}

namespace
{
constexpr std::uint32_t kStateMagic = 0x21324356; // "VC2!"

// A state text beyond these limits is refused before it is parsed: the
// framework's XML reader and tree conversions recurse once per nesting level
// (a few hundred bytes of stack each) and search attributes linearly, so a
// corrupt or hostile chunk could otherwise exhaust the stack or take minutes.
// Ours is a few hundred bytes.
constexpr int kMaxStateTextBytes = 64 * 1024;
constexpr int kMaxStateMarkupCount = 512; // '<' characters, a bound on the nesting depth

// A loaded state must also fit these limits when saved again (escaping can
// lengthen it; a save adds the declaration, values, the editor size and
// missing parameters), so that every state we take is one we take back.
constexpr int kSaveGrowthBytes = 1024;
constexpr int kSaveGrowthMarkup = 8;

int countMarkup (const juce::String& text)
{
    int count = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p == '<')
            ++count;
    return count;
}

// Texts the framework's XML reader cannot take safely, none of which a state
// of ours ever holds: more markup than the nesting limit allows, a document
// type declaration (its entities are expanded recursively without limit: a
// 46-byte one exhausts the stack), and processing instructions after the
// declaration (one followed by text inside an element sends the reader into
// an endless loop).
bool isSafeForTheXmlReader (const juce::String& text)
{
    if (countMarkup (text) > kMaxStateMarkupCount || text.contains ("<!DOCTYPE"))
        return false;

    auto rest = text.trimStart();

    if (rest.startsWith ("<?xml"))
        rest = rest.fromFirstOccurrenceOf ("?>", false, false);

    return ! rest.contains ("<?");
}

// Well-formed UTF-8: no stray or missing continuation bytes, overlong forms,
// surrogates or code points above U+10FFFF. The framework's string and XML
// code steps over multi-byte sequences by their lead byte alone, and would
// run past the end of a text that breaks off inside one.
bool isWellFormedUtf8 (const unsigned char* text, size_t numBytes)
{
    for (size_t i = 0; i < numBytes;)
    {
        const auto lead = text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        std::uint32_t codePoint = 0, smallest = 0;

        if ((lead & 0xE0) == 0xC0)      { extra = 1; codePoint = lead & 0x1Fu; smallest = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; codePoint = lead & 0x0Fu; smallest = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; codePoint = lead & 0x07u; smallest = 0x10000; }
        else                            return false;

        if (numBytes - i <= extra)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            if ((text[i + k] & 0xC0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (text[i + k] & 0x3Fu);
        }

        if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;

        i += extra + 1;
    }

    return true;
}

// The XML element of a state blob (magic, length, UTF-8 text), or nullptr.
std::unique_ptr<juce::XmlElement> parseStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != kStateMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return {};

    // Only the bytes present count, and the text ends at the first zero byte.
    const auto available = (size_t) juce::jmin (sizeInBytes - 8, length);
    const auto textBytes = ::strnlen (bytes + 8, available);

    if (textBytes > (size_t) kMaxStateTextBytes
        || ! isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (bytes + 8), textBytes))
        return {};

    auto text = juce::String::fromUTF8 (bytes + 8, (int) textBytes);

    if (! isSafeForTheXmlReader (text))
        return {};

    // The reader steps one character past an unfinished "&#x..." reference;
    // a trailing space keeps that step inside the text. Nothing after the
    // root element is read, so the space changes no result.
    text << ' ';

    return juce::parseXML (text);
}

// The element as a state tree: tag -> type, attributes -> string properties
// in their order (a repeated attribute: the first one counts, as it does when
// the element itself is read), child elements -> children.
juce::ValueTree stateTreeFromXml (const juce::XmlElement& element, const juce::Identifier& type)
{
    juce::ValueTree tree (type);

    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const juce::Identifier name (element.getAttributeName (i));

        if (! tree.hasProperty (name))
            tree.setProperty (name, element.getAttributeValue (i), nullptr);
    }

    for (auto* child : element.getChildIterator())
        if (! child->isTextElement())
            tree.appendChild (stateTreeFromXml (*child, child->getTagName()), nullptr);

    return tree;
}

bool fitsWhenSavedAgain (const juce::ValueTree& state)
{
    const auto xml = state.createXml();

    if (xml == nullptr)
        return false;

    const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());
    return (int) text.getNumBytesAsUTF8() + kSaveGrowthBytes <= kMaxStateTextBytes
        && countMarkup (text) + kSaveGrowthMarkup <= kMaxStateMarkupCount;
}

// Prepares a loaded tree for the parameters to attach to: each parameter
// takes the first child with its id; later children with the same id are
// kept but shadowed (their id replaced by the index of that first child,
// which saving turns back into the id). A value that reads as NaN reads as 0.
void prepareLoadedState (juce::ValueTree& state, const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    const juce::Identifier idKey ("id"), valueKey ("value");

    for (auto* parameter : parameters)
    {
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);

        if (withId == nullptr)
            continue;

        int first = -1;

        for (int i = 0; i < state.getNumChildren(); ++i)
        {
            auto child = state.getChild (i);

            if (child.getProperty (idKey).toString() != withId->paramID)
                continue;

            if (first < 0)
            {
                first = i;

                if (std::isnan (child.getProperty (valueKey).toString().getDoubleValue()))
                    child.setProperty (valueKey, 0.0, nullptr);
            }
            else
            {
                child.setProperty (idKey, first, nullptr);
            }
        }
    }
}
} // namespace

void OstrelBriskoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseStateXml (data, sizeInBytes);
    const auto stateType = parameters.state.getType();

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType.toString()))
        return;

    const auto readSize = [&xml] (const char* name, int fallback)
    {
        return xml->hasAttribute (name) ? ostrel::readDecimalInt (xml->getStringAttribute (name)) : fallback;
    };

    // The tree keeps its own type, whatever the letter case of the loaded tag.
    auto newState = stateTreeFromXml (*xml, stateType);

    if (! fitsWhenSavedAgain (newState))
        return;

    editorWidth = readSize ("editorWidth", kDefaultEditorWidth);
    editorHeight = readSize ("editorHeight", kDefaultEditorHeight);

    prepareLoadedState (newState, getParameters());
    parameters.replaceState (newState);

    handoverGain.store (ostrel::limitGainDb (gainParam->get()));

    // An open editor takes the loaded width at once; its height follows the
    // width. Components are only touched on the message thread: a load from
    // another thread (hosts save and load from threads of their own) leaves
    // the resize to it.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        loadedSizeApplier.cancelPendingUpdate();
        applyLoadedSizeToEditor();
    }
    else
    {
        loadedSizeApplier.triggerAsyncUpdate();
    }
}

void OstrelBriskoProcessor::applyLoadedSizeToEditor()
{
    // The size saved next is the size the editor shows, also when it already
    // had that size (and so was not resized).
    if (auto* editor = dynamic_cast<OstrelBriskoEditor*> (getActiveEditor()))
    {
        const auto width = ostrel::sizing::clampWidth (editorWidth, editor->getDynamicMaximumEditorWidth());
        editor->setSize (width, ostrel::sizing::heightForWidth (width));
        editorWidth = editor->getWidth();
        editorHeight = editor->getHeight();
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OstrelBriskoProcessor();
}
