/*
 * Looks into a plug-in bundle in two ways: straight through the VST3 entry points of its module,
 * and through the framework's VST3 or LV2 hosting. On the raw path a module is opened, its factory
 * is read or asked for a component and a controller, and state passes between them and the harness
 * as memory blocks wrapped in a stream. On the framework path an instance is created, and its
 * parameters, layouts and audio are examined. describe() joins both into one text. Objects made
 * from a raw module run code inside the loaded library, so they must be gone before the module
 * that made them is destroyed.
 */
#include "HostHarness.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>

namespace ostrel::host
{
using namespace Steinberg;

namespace
{
// Turns a fixed-size character field of a factory struct into a string. Such a field need not end
// in a zero when it is full, hence the capacity: a 4-byte field holding "abcd" gives 4 characters,
// one holding "ab" and two zeros gives 2.
std::string fromFixed (const char* text, size_t capacity)
{
    return std::string (text, strnlen (text, capacity));
}

// The 16-bit counterpart of fromFixed, with the result in UTF-8. The capacity is a number of
// 16-bit units, not of bytes.
std::string fromFixed16 (const char16* text, size_t capacity)
{
    size_t n = 0;
    // The capacity is tested before the unit is read, so a field without a terminator is not read
    // past its end here.
    while (n < capacity && text[n] != 0)
        ++n;
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)), n)
        .toStdString();
}

// A growable memory stream as a host hands it to IComponent::getState/setState.
class MemoryStream final : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (const juce::MemoryBlock& initial) : data (initial) {}

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        // Interface IDs are 16 raw bytes without a terminator, so they are compared as memory, not
        // as strings.
        if (std::memcmp (queried, IBStream_iid, 16) == 0 || std::memcmp (queried, FUnknown_iid, 16) == 0)
        {
            // A successful query hands out a new reference, which the caller is expected to
            // release.
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The count is kept only so that the plug-in gets plausible return values. Reaching zero
    // deletes nothing, which is what allows these streams to live on the stack of the functions
    // that pass them on.
    uint32 PLUGIN_API addRef() override { return (uint32) ++refCount; }
    uint32 PLUGIN_API release() override { return (uint32) --refCount; } // owned by the harness

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Nothing is left to read once a seek has gone past the end.
        const auto available = juce::jmax ((int64) 0, (int64) data.getSize() - position);
        // The request is cut to what is left, and a negative one counts as zero. With 10 bytes of
        // data, position 8 and 4 bytes asked for, available is 2, n is 2 and the position ends at
        // 10.
        const auto n = (int32) juce::jlimit ((int64) 0, available, (int64) juce::jmax (0, numBytes));
        if (n > 0)
            std::memcpy (buffer, static_cast<const char*> (data.getData()) + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        // A short or empty read still counts as success, so the plug-in learns of the end of the
        // data from numBytesRead alone.
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        // Writing starts at the current position and overwrites what lies there; the block grows
        // only when the end passes its size. After a seek past the end the gap is filled with
        // zeros: 4 bytes of data, position 6 and 2 bytes written give a block of 8 with bytes 4
        // and 5 zero.
        const auto end = (size_t) (position + numBytes);
        if (end > data.getSize())
            data.setSize (end, true);
        std::memcpy (static_cast<char*> (data.getData()) + position, buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        int64 base = 0;
        if (mode == kIBSeekCur)
            base = position;
        else if (mode == kIBSeekEnd)
            base = (int64) data.getSize();
        // A target before the start is refused and leaves the position as it was. One past the end
        // is accepted: read() then delivers nothing and write() fills the gap. With 10 bytes of
        // data, an offset of -4 from the end gives 6.
        const auto target = base + pos;
        if (target < 0)
            return kResultFalse;
        position = target;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = position;
        return kResultOk;
    }

    const juce::MemoryBlock& getData() const noexcept { return data; }

private:
    juce::MemoryBlock data;
    int64 position = 0;
    // Starts at 1 for the harness's own hold on the stream, which is never given up through
    // release().
    std::atomic<int> refCount { 1 };
};

// Asks the factory for one of its newer interfaces; null means that it has none, or that there is
// no factory. A non-null result carries a reference that the caller must release.
template <typename Interface>
Interface* queryFactory (IPluginFactory* factory, const TUID iid)
{
    void* obj = nullptr;
    if (factory != nullptr && factory->queryInterface (iid, &obj) == kResultOk)
        return static_cast<Interface*> (obj);
    return nullptr;
}
} // namespace

//==============================================================================
juce::File findModuleBinary (const juce::File& bundle)
{
    // Anything that is not a directory is taken to be the module itself, so a bare .so can be
    // passed too. A path that does not exist also comes back unchanged, and the failure then shows
    // when the module is opened.
    if (! bundle.isDirectory())
        return bundle;

    // The module carries the name of its bundle: Foo.vst3 leads to
    // Foo.vst3/Contents/x86_64-linux/Foo.so. Whether that file exists is not checked here.
    const auto dir = bundle.getChildFile ("Contents").getChildFile ("x86_64-linux");
    return dir.getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

// Makes a class ID legible where its bytes happen to be ASCII. Bytes outside 32 to 126 become
// dots, so the text is always as long as the ID but cannot be turned back into it.
std::string ClassReport::cidText() const
{
    std::string s;
    for (auto b : cid)
        s += (b >= 32 && b < 127) ? (char) b : '.';
    return s;
}

//==============================================================================
RawModule::RawModule (const juce::File& bundle)
{
    // Each failure below stores a message and returns with factory still null, which is how the
    // other methods recognise a module that cannot be used. The handle stays set once the library
    // is open, so that the destructor closes it.
    const auto binary = findModuleBinary (bundle);
    // RTLD_NOW makes an unresolved symbol fail here, with a message, and not later in the middle
    // of a call. RTLD_LOCAL keeps the module's symbols from serving libraries loaded after it.
    handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        // dlerror() may return null, and a null pointer must not be appended to a std::string.
        const char* why = dlerror();
        error = "cannot open " + binary.getFullPathName().toStdString() + ": " + (why != nullptr ? why : "");
        return;
    }

    using EntryProc = bool (PLUGIN_API*) (void*);
    using FactoryProc = IPluginFactory* (PLUGIN_API*) ();

    auto* entry = reinterpret_cast<EntryProc> (dlsym (handle, "ModuleEntry"));
    auto* getFactory = reinterpret_cast<FactoryProc> (dlsym (handle, "GetPluginFactory"));

    // ModuleExit is looked up here although only the destructor calls it, so that a module which
    // could not be shut down is refused before ModuleEntry runs.
    if (entry == nullptr || getFactory == nullptr || dlsym (handle, "ModuleExit") == nullptr)
    {
        error = "the module lacks a VST3 entry point";
        return;
    }

    // ModuleEntry has to succeed before the factory is requested; it receives the library handle.
    if (! entry (handle))
    {
        error = "ModuleEntry failed";
        return;
    }

    factory = getFactory();
    if (factory == nullptr)
        error = "GetPluginFactory returned nothing";
}

RawModule::~RawModule()
{
    // The order matters: the factory's code lies in the library, so it is released first, then
    // ModuleExit runs, and only then is the library closed.
    if (factory != nullptr)
        factory->release();

    if (handle != nullptr)
    {
        using ExitProc = bool (PLUGIN_API*) ();
        // The factory is already released and serves only as a flag here. It is set only after
        // ModuleEntry succeeded, so ModuleExit is not called for a module whose entry failed.
        if (factory != nullptr)
            if (auto* exitProc = reinterpret_cast<ExitProc> (dlsym (handle, "ModuleExit")))
                exitProc();
        dlclose (handle);
    }
}

// Copies everything the factory tells about itself and its classes into plain values, so the
// report stays usable after the module is closed.
FactoryReport RawModule::readFactory() const
{
    FactoryReport report;
    if (factory == nullptr)
    {
        report.error = error;
        return report;
    }

    report.loaded = true;

    PFactoryInfo info {};
    if (factory->getFactoryInfo (&info) == kResultOk)
    {
        report.vendor = fromFixed (info.vendor, sizeof (info.vendor));
        report.url = fromFixed (info.url, sizeof (info.url));
        report.email = fromFixed (info.email, sizeof (info.email));
        report.flags = info.flags;
    }

    // The two newer interfaces are optional. When one is null, the fields it would fill keep their
    // defaults, and hasInfo2 or hasInfoW is not set.
    auto* factory2 = queryFactory<IPluginFactory2> (factory, IPluginFactory2_iid);
    auto* factory3 = queryFactory<IPluginFactory3> (factory, IPluginFactory3_iid);

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        // An entry is added even when the queries for it fail, so that a position in the report
        // equals the class index in the factory.
        ClassReport c;
        PClassInfo ci {};
        if (factory->getClassInfo (i, &ci) == kResultOk)
        {
            c.category = fromFixed (ci.category, sizeof (ci.category));
            c.name = fromFixed (ci.name, sizeof (ci.name));
            c.cardinality = ci.cardinality;
            std::memcpy (c.cid.data(), ci.cid, 16);
        }

        if (factory2 != nullptr)
        {
            PClassInfo2 ci2 {};
            if (factory2->getClassInfo2 (i, &ci2) == kResultOk)
            {
                c.hasInfo2 = true;
                c.classFlags = ci2.classFlags;
                c.subCategories = fromFixed (ci2.subCategories, sizeof (ci2.subCategories));
                c.vendor = fromFixed (ci2.vendor, sizeof (ci2.vendor));
                c.version = fromFixed (ci2.version, sizeof (ci2.version));
                c.sdkVersion = fromFixed (ci2.sdkVersion, sizeof (ci2.sdkVersion));
            }
        }

        if (factory3 != nullptr)
        {
            PClassInfoW ciw {};
            if (factory3->getClassInfoUnicode (i, &ciw) == kResultOk)
            {
                c.hasInfoW = true;
                // The array size in bytes divided by that of one element gives the capacity in
                // 16-bit units: 128 bytes of name make 64 units.
                c.nameW = fromFixed16 (ciw.name, sizeof (ciw.name) / sizeof (ciw.name[0]));
            }
        }

        report.classes.push_back (std::move (c));
    }

    // Gives back the references that queryFactory obtained.
    if (factory3 != nullptr)
        factory3->release();
    if (factory2 != nullptr)
        factory2->release();

    return report;
}

// Ends a component that was initialised successfully: terminate() answers initialize(), then the
// reference is dropped. One whose initialize() failed must not come through here.
void RawModule::ComponentDeleter::operator() (Vst::IComponent* component) const
{
    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
}

// Creates and initialises the first audio effect class of the factory. Later classes are not tried
// when that one fails; the result is then empty, as it is without a factory or such a class.
RawModule::ComponentPtr RawModule::createComponent() const
{
    if (factory == nullptr)
        return {};

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo ci {};
        if (factory->getClassInfo (i, &ci) != kResultOk || std::strcmp (ci.category, kVstAudioEffectClass) != 0)
            continue;

        void* obj = nullptr;
        if (factory->createInstance (ci.cid, Vst::IComponent_iid, &obj) != kResultOk || obj == nullptr)
            return {};

        ComponentPtr component (static_cast<Vst::IComponent*> (obj));
        // The component is initialised without a host context.
        if (component->initialize (nullptr) != kResultOk)
        {
            // The first release() drops the plug-in's reference, the second takes the pointer away
            // from the smart pointer. Without the second, the deleter would terminate a component
            // that never initialised and release it again.
            component->release();
            component.release();
            return {};
        }
        return component;
    }

    return {};
}

// The stream lives only for the call; the caller gets a copy of its bytes. Empty means that the
// component reported failure, whereas a state of zero bytes is a valid result.
std::optional<juce::MemoryBlock> RawModule::getState (Vst::IComponent& component)
{
    MemoryStream stream;
    if (component.getState (&stream) != kResultOk)
        return std::nullopt;
    return stream.getData();
}

bool RawModule::setState (Vst::IComponent& component, const juce::MemoryBlock& state)
{
    MemoryStream stream (state);
    return component.setState (&stream) == kResultOk;
}

//==============================================================================
bool isLv2Bundle (const juce::File& bundle)
{
    // Goes by the name alone and does not look at the disk.
    return bundle.hasFileExtension (".lv2");
}

// Builds the ID under which the framework's LV2 hosting lists a parameter: "des:", the plug-in's
// URI, a colon and the plug-in's own ID such as gain_db.
juce::String lv2ParameterId (const juce::String& parameterId)
{
    return "des:" + juce::String (kLv2Uri) + ":" + parameterId;
}

// Loads the first plug-in found in the bundle. On failure the result is null and error holds the
// reason, written here when nothing was found and otherwise by the framework.
std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::File& bundle,
                                                           double sampleRate,
                                                           int blockSize,
                                                           juce::String& error)
{
    std::unique_ptr<juce::AudioPluginFormat> format;

    if (isLv2Bundle (bundle))
        format = std::make_unique<juce::LV2PluginFormat>();
    else
        format = std::make_unique<juce::VST3PluginFormat>();

    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return {};
    }

    return format->createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
}

// Takes a snapshot of the parameters in the order the instance lists them. The values do not
// follow later changes.
std::vector<ParameterReport> readParameters (juce::AudioPluginInstance& instance)
{
    std::vector<ParameterReport> result;
    const auto& params = instance.getParameters();

    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = params[i];
        ParameterReport r;
        r.index = i;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            r.id = hosted->getParameterID();
        r.name = p->getName (128);
        r.label = p->getLabel();
        r.defaultValue = p->getDefaultValue();
        r.value = p->getValue();
        // The text is made from the value just stored, not from a second reading, so the two match
        // within one report.
        r.valueText = p->getText (r.value, 128);
        r.defaultText = p->getText (r.defaultValue, 128);
        r.numSteps = p->getNumSteps();
        r.automatable = p->isAutomatable();
        result.push_back (r);
    }

    return result;
}

// Finds a parameter by the ID the hosting layer gives it, which is the VST3 number as text or, for
// LV2, the form made by lv2ParameterId(). Parameters that carry no ID are passed over; null means
// no match.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& vst3Id)
{
    for (auto* p : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == vst3Id)
                return p;
    return nullptr;
}

// Lets callers use the plug-in's own names for either format. The format is taken from the loaded
// instance, since the same parameter has a different ID in each.
juce::AudioProcessorParameter* findPluginParameter (juce::AudioPluginInstance& instance, const juce::String& parameterId)
{
    if (instance.getPluginDescription().pluginFormatName == "LV2")
        return findParameter (instance, lv2ParameterId (parameterId));

    // These numbers must agree with the constants in tests/support/BuiltBundle.h. A parameter that
    // is to be reached by name in a VST3 instance needs an entry here.
    const auto vst3Id = parameterId == "gain_db" ? "1948451134"
                      : parameterId == "auto_gain" ? "1660902415"
                      : parameterId == "bypass" ? "773352680" : "";
    return findParameter (instance, vst3Id);
}

// Asks about one input and one output bus of the given channel sets. It is a question only: the
// instance keeps its current layout.
bool acceptsLayout (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return instance.checkBusesLayoutSupported (layout);
}

//==============================================================================
juce::String describe (const juce::File& bundle)
{
    // The text grows line by line, and an early return appends its error to what has been gathered
    // so far.
    juce::String out;
    auto line = [&out] (const juce::String& s) { out << s << "\n"; };

    line ("Bundle: " + bundle.getFullPathName());

    if (! isLv2Bundle (bundle))
    {
        // The raw module lives only in this block, so it is closed again before the framework
        // loads the bundle below. LV2 bundles skip it, as they have no VST3 entry points to read.
        RawModule module (bundle);
        const auto factory = module.readFactory();
        if (! factory.loaded)
            return out + "Cannot load the module: " + juce::String (factory.error) + "\n";

        line ("");
        line ("Factory (through the module's entry points)");
        line ("  vendor:  " + juce::String (factory.vendor));
        line ("  url:     " + juce::String (factory.url));
        line ("  e-mail:  " + juce::String (factory.email));
        line ("  flags:   " + juce::String (factory.flags));
        line ("  classes: " + juce::String ((int) factory.classes.size()));

        for (size_t i = 0; i < factory.classes.size(); ++i)
        {
            const auto& c = factory.classes[i];
            line ("  [" + juce::String ((int) i) + "] " + juce::String (c.category));
            // The class ID is shown twice, since the text form loses unprintable bytes and the
            // hexadecimal form does not.
            line ("      name: " + juce::String (c.name) + "   cid: " + juce::String (c.cidText())
                  + " (" + juce::String::toHexString (c.cid.data(), 16) + ")");
            line ("      cardinality: 0x" + juce::String::toHexString (c.cardinality)
                  + "   flags: " + juce::String (c.classFlags)
                  + "   sub-categories: \"" + juce::String (c.subCategories) + "\"");
            line ("      vendor: " + juce::String (c.vendor) + "   version: " + juce::String (c.version)
                  + "   sdk: " + juce::String (c.sdkVersion));
        }
    }

    juce::String error;
    auto instance = createInstance (bundle, 48000.0, 512, error);
    if (instance == nullptr)
        return out + "Cannot instantiate: " + error + "\n";

    line ("");
    line (juce::String ("Instance (through the framework's ") + (isLv2Bundle (bundle) ? "LV2" : "VST3") + " hosting)");
    if (isLv2Bundle (bundle))
        line ("  URI: " + instance->getPluginDescription().fileOrIdentifier);
    line ("  name: " + instance->getName() + "   vendor: " + instance->getPluginDescription().manufacturerName
          + "   version: " + instance->getPluginDescription().version
          + "   category: " + instance->getPluginDescription().category);
    line ("  latency: " + juce::String (instance->getLatencySamples()) + " samples   tail: "
          + juce::String (instance->getTailLengthSeconds()) + " s   programs: " + juce::String (instance->getNumPrograms())
          + "   MIDI in/out: " + juce::String (instance->acceptsMidi() ? "yes" : "no") + "/"
          + juce::String (instance->producesMidi() ? "yes" : "no"));
    line ("  buses: " + juce::String (instance->getTotalNumInputChannels()) + " in, "
          + juce::String (instance->getTotalNumOutputChannels()) + " out");

    const auto sets = std::vector<std::pair<juce::String, juce::AudioChannelSet>> {
        { "mono", juce::AudioChannelSet::mono() }, { "stereo", juce::AudioChannelSet::stereo() }
    };
    // Tries all four pairings of mono and stereo.
    for (const auto& [inName, in] : sets)
        for (const auto& [outName, outSet] : sets)
            line ("  layout " + inName + " -> " + outName + ": "
                  + (acceptsLayout (*instance, in, outSet) ? "accepted" : "refused"));

    line ("  parameters:");
    for (const auto& p : readParameters (*instance))
        line ("    " + juce::String (p.index) + "  id " + p.id + "  \"" + p.name + "\"  default "
              + p.defaultText + "  value " + p.valueText + (p.automatable ? "  automatable" : ""));

    // Parameters and state are read before the gain is changed below, so they show the instance as
    // it was loaded.
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    line ("  state: " + juce::String ((int) state.getSize()) + " bytes");

    // One second of a -20 dBFS sine through the plug-in at +6 dB of gain, in
    // 512-sample blocks, as a host plays it; the last block's peak is what
    // comes out once the gain has settled.
    constexpr float inputDb = -20.0f, gainDb = 6.0f;
    // Gain runs from -24 to +24 dB over the normalised range 0 to 1, so +6 dB is sent as (6 + 24)
    // / 48 = 0.625.
    if (auto* gain = findPluginParameter (*instance, "gain_db"))
        gain->setValueNotifyingHost ((gainDb + 24.0f) / 48.0f);

    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto amplitude = juce::Decibels::decibelsToGain (inputDb);
    // 94 blocks of 512 samples are 48128 samples, just over one second at 48 kHz. The sample
    // counter n runs on across blocks, so the sine has no jump at a block boundary.
    for (int block = 0, n = 0; block < 94; ++block)
    {
        // The plug-in writes its output over the input in the same buffer, so the sine is filled
        // in anew for each block.
        for (int i = 0; i < 512; ++i, ++n)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, amplitude * std::sin (juce::MathConstants<float>::twoPi * 997.0f * (float) n / 48000.0f));
        instance->processBlock (buffer, midi);
    }
    instance->releaseResources();
    // The buffer still holds the output of the last block, and the peak is taken over both
    // channels.
    line ("  processing: a " + juce::String (inputDb, 1) + " dBFS sine at gain " + juce::String (gainDb, 1)
          + " dB comes out at " + juce::String (juce::Decibels::gainToDecibels (buffer.getMagnitude (0, 512)), 1) + " dBFS");

    return out;
}
} // namespace ostrel::host

//==============================================================================
// The edit controller side of a raw instance.
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

namespace ostrel::host
{
using namespace Steinberg;

namespace
{
// Null when there is no object or it offers no connection point. Otherwise the caller owns a
// reference and must release it.
Vst::IConnectionPoint* connectionPointOf (FUnknown* object)
{
    void* obj = nullptr;
    if (object != nullptr && object->queryInterface (Vst::IConnectionPoint_iid, &obj) == kResultOk)
        return static_cast<Vst::IConnectionPoint*> (obj);
    return nullptr;
}

// The controller's counterpart to createComponent(): the first class of the controller category is
// created and initialised. It returns a plain pointer, so the caller must terminate and release
// it.
Vst::IEditController* createController (IPluginFactory* factory)
{
    if (factory == nullptr)
        return nullptr;

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo ci {};
        if (factory->getClassInfo (i, &ci) != kResultOk || std::strcmp (ci.category, kVstComponentControllerClass) != 0)
            continue;

        void* obj = nullptr;
        if (factory->createInstance (ci.cid, Vst::IEditController_iid, &obj) != kResultOk || obj == nullptr)
            return nullptr;

        auto* controller = static_cast<Vst::IEditController*> (obj);
        if (controller->initialize (nullptr) != kResultOk)
        {
            // Released without terminate(), because initialize() did not succeed.
            controller->release();
            return nullptr;
        }
        return controller;
    }

    return nullptr;
}
} // namespace

// Holds a component and its controller as two separate objects and links them so that they can
// exchange messages. The module must outlive this object. Either half may be missing after
// construction, in which case nothing is connected.
RawInstance::RawInstance (const RawModule& module)
    : component (module.createComponent()),
      controller (createController (module.getFactory()))
{
    if (component == nullptr || controller == nullptr)
        return;

    auto* componentPoint = connectionPointOf (component.get());
    auto* controllerPoint = connectionPointOf (controller);

    // The link is made in both directions, and connected is true only if both sides accept.
    if (componentPoint != nullptr && controllerPoint != nullptr)
        connected = componentPoint->connect (controllerPoint) == kResultOk
                 && controllerPoint->connect (componentPoint) == kResultOk;

    // The connection points were needed only for the calls above; the destructor queries them
    // again.
    if (componentPoint != nullptr)
        componentPoint->release();
    if (controllerPoint != nullptr)
        controllerPoint->release();
}

RawInstance::~RawInstance()
{
    // Undoes the constructor in reverse: the link is cut while both objects are still alive, then
    // the controller is ended, then the component.
    auto* componentPoint = connectionPointOf (component.get());
    auto* controllerPoint = connectionPointOf (controller);

    if (connected)
    {
        // connected implies that both objects offered a connection point, so the pointers are used
        // without a test.
        controllerPoint->disconnect (componentPoint);
        componentPoint->disconnect (controllerPoint);
    }

    if (componentPoint != nullptr)
        componentPoint->release();
    if (controllerPoint != nullptr)
        controllerPoint->release();

    if (controller != nullptr)
    {
        controller->terminate();
        controller->release();
    }

    // The deleter terminates the component and releases it.
    component.reset();
}

// Only the component is asked, so this works even when the controller could not be created.
std::optional<juce::MemoryBlock> RawInstance::getState()
{
    if (component == nullptr)
        return std::nullopt;
    return RawModule::getState (*component);
}

// Loads a state as a host does: first into the component, then the same bytes into the controller,
// so that its parameter values follow. If the component refuses, the controller is left untouched.
bool RawInstance::setState (const juce::MemoryBlock& state)
{
    if (! isValid())
        return false;

    MemoryStream componentStream (state);
    if (component->setState (&componentStream) != kResultOk)
        return false;

    // A second stream is needed because the component has moved the position of the first; the
    // controller must read from the start.
    MemoryStream controllerStream (state);
    return controller->setComponentState (&controllerStream) == kResultOk;
}

// Returns the controller's value between 0 and 1. Without a controller the result is -1, which
// lies outside that range and so cannot be mistaken for a value.
double RawInstance::getParamNormalized (std::uint32_t vst3Id) const
{
    return controller != nullptr ? controller->getParamNormalized ((Vst::ParamID) vst3Id) : -1.0;
}
} // namespace ostrel::host
