#pragma once

// A small VST3 and LV2 host for looking at the built bundles the way a host
// does: through the VST3 module's own entry points and factory (what a scanner
// reads), and through the framework's VST3 and LV2 hosting (what a host
// session does). Everything here runs without a display.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Steinberg
{
class IPluginFactory;
namespace Vst
{
class IComponent;
}
} // namespace Steinberg

namespace ostrel::host
{
// The shared object inside a Linux VST3 bundle (Contents/x86_64-linux/<name>.so).
juce::File findModuleBinary (const juce::File& bundle);

struct ClassReport
{
    std::string category;
    std::string name;
    std::array<std::uint8_t, 16> cid {};
    std::int32_t cardinality = 0;
    std::uint32_t classFlags = 0;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
    bool hasInfo2 = false;
    bool hasInfoW = false;
    std::string nameW; // name from the Unicode class info
    std::string cidText() const; // the 16 bytes as text where printable
};

struct FactoryReport
{
    bool loaded = false;
    std::string error;
    std::string vendor;
    std::string url;
    std::string email;
    std::int32_t flags = 0;
    std::vector<ClassReport> classes;
};

// A VST3 module opened through its entry points (ModuleEntry / GetPluginFactory /
// ModuleExit), kept open for the lifetime of the object.
class RawModule
{
public:
    explicit RawModule (const juce::File& bundle);
    ~RawModule();

    bool isOpen() const noexcept { return factory != nullptr; }
    const std::string& getError() const noexcept { return error; }
    Steinberg::IPluginFactory* getFactory() const noexcept { return factory; }

    FactoryReport readFactory() const;

    // A freshly created and initialised audio processor component, or nullptr.
    struct ComponentDeleter { void operator() (Steinberg::Vst::IComponent*) const; };
    using ComponentPtr = std::unique_ptr<Steinberg::Vst::IComponent, ComponentDeleter>;
    ComponentPtr createComponent() const;

    // IComponent::getState into memory; nullopt when the call fails.
    static std::optional<juce::MemoryBlock> getState (Steinberg::Vst::IComponent&);
    // IComponent::setState from memory; true when the component accepted it.
    static bool setState (Steinberg::Vst::IComponent&, const juce::MemoryBlock&);

private:
    void* handle = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    std::string error;

    JUCE_DECLARE_NON_COPYABLE (RawModule)
};

// Through the framework's VST3 hosting, or its LV2 hosting for a bundle named *.lv2.
bool isLv2Bundle (const juce::File& bundle);

// The LV2 plug-in's URI, and the ID under which the framework's LV2 hosting
// lists a parameter of the plug-in (its URI, with the hosting's prefix).
inline constexpr const char* kLv2Uri = "urn:kestrane-audio:ostrel-brisko";
juce::String lv2ParameterId (const juce::String& parameterId);

struct ParameterReport
{
    int index = 0;
    juce::String id; // the host's parameter ID: the VST3 ID, or the LV2 parameter's URI
    juce::String name;
    juce::String label;
    float defaultValue = 0.0f;     // normalised
    float value = 0.0f;            // normalised
    juce::String valueText;
    juce::String defaultText;
    int numSteps = 0;
    bool automatable = false;
};

std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::File& bundle,
                                                           double sampleRate,
                                                           int blockSize,
                                                           juce::String& error);

std::vector<ParameterReport> readParameters (juce::AudioPluginInstance&);

// The parameter with this host parameter ID (VST3 ID or LV2 URI), or nullptr.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance&, const juce::String& vst3Id);

// The plug-in's parameter gain_db, auto_gain or bypass, whichever format the
// instance is, or nullptr.
juce::AudioProcessorParameter* findPluginParameter (juce::AudioPluginInstance&, const juce::String& parameterId);

// Whether the instance accepts this main input / output layout.
bool acceptsLayout (juce::AudioPluginInstance&, const juce::AudioChannelSet& in, const juce::AudioChannelSet& out);

// Human-readable report of everything above, for people.
juce::String describe (const juce::File& bundle);
} // namespace ostrel::host

//==============================================================================
namespace Steinberg::Vst
{
class IEditController;
}

namespace ostrel::host
{
// A processor component and its edit controller, created from the module's
// factory and connected to each other as a host connects them. The state
// calls go to the component and then to the controller (setComponentState),
// so parameter values can be read back by their VST3 IDs afterwards.
class RawInstance
{
public:
    explicit RawInstance (const RawModule&);
    ~RawInstance();

    bool isValid() const noexcept { return component != nullptr && controller != nullptr && connected; }

    std::optional<juce::MemoryBlock> getState();
    bool setState (const juce::MemoryBlock&);

    // The controller's normalised value of a parameter, by VST3 parameter ID.
    double getParamNormalized (std::uint32_t vst3Id) const;

private:
    RawModule::ComponentPtr component;
    Steinberg::Vst::IEditController* controller = nullptr;
    bool connected = false;

    JUCE_DECLARE_NON_COPYABLE (RawInstance)
};
} // namespace ostrel::host
