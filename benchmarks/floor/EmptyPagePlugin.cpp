// The floor for benchmarks/editor_open.py: a plug-in whose editor is nothing
// but the framework's web view showing a tiny page from a resource provider,
// opened exactly as OSTREL Brisko's editor opens its page (same options: native
// integration, resource provider, a user-data folder, a black background; the
// web view created and shown once the window is on screen). What the real
// editor takes beyond this is the cost of its own page and files.
//
// Not part of the product and not built with everything: the benchmark
// script builds it (scripts/build.sh ostrel_empty_page_VST3).

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

namespace
{
// Black, with one grey panel, so that a screenshot can tell it is drawn.
constexpr const char* kEmptyPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>floor</title></head>"
    "<body style=\"margin:0;background:#000\">"
    "<div style=\"position:absolute;left:10%;top:10%;width:80%;height:80%;background:#777\"></div>"
    "</body></html>";

std::optional<juce::WebBrowserComponent::Resource> serveEmptyPage (const juce::String& path)
{
    if (path != "/" && ! path.endsWith ("index.html"))
        return std::nullopt;

    juce::WebBrowserComponent::Resource resource;
    const auto* bytes = reinterpret_cast<const std::byte*> (kEmptyPage);
    resource.data.assign (bytes, bytes + std::strlen (kEmptyPage));
    resource.mimeType = "text/html";
    return resource;
}

class EmptyPageEditor final : public juce::AudioProcessorEditor
{
public:
    explicit EmptyPageEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p)
    {
        setSize (1093, 855);
    }

    void parentHierarchyChanged() override
    {
        if (getPeer() == nullptr || webView != nullptr)
            return;

        const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                .getChildFile ("ostrel-empty-page-floor");
        folder.createDirectory();

        using Options = juce::WebBrowserComponent::Options;
        webView = std::make_unique<juce::WebBrowserComponent> (Options {}
                                                                   .withWinWebView2Options (Options::WinWebView2 {}
                                                                                                .withUserDataFolder (folder)
                                                                                                .withBackgroundColour (juce::Colours::black))
                                                                   .withNativeIntegrationEnabled()
                                                                   .withResourceProvider (serveEmptyPage));
        webView->setBounds (getLocalBounds());
        addAndMakeVisible (*webView);
        webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void resized() override
    {
        if (webView != nullptr)
            webView->setBounds (getLocalBounds());
    }

private:
    std::unique_ptr<juce::WebBrowserComponent> webView;
};

class EmptyPageProcessor final : public juce::AudioProcessor
{
public:
    EmptyPageProcessor()
        : juce::AudioProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                                 .withOutput ("Out", juce::AudioChannelSet::stereo()))
    {
    }

    const juce::String getName() const override { return "Empty Page Floor"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new EmptyPageEditor (*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new EmptyPageProcessor();
}
