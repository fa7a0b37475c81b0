// The floor for benchmarks/editor_open.py: a plug-in whose editor is nothing
// but the framework's web view showing a tiny page from a resource provider,
// opened exactly as OSTREL Brisko's editor opens its page (same options: native
// integration, resource provider, a user-data folder, a black background; the
// web view created and shown once the window is on screen). What the real
// editor takes beyond this is the cost of its own page and files.
//
// While audio arrives it also does the least an editor with a meter can do:
// every 33 ms it sends the page the level (a 300 ms average, as a VU meter
// reads) in one call, and the page turns a plain bar, the size of OSTREL
// Brisko's needle and eased towards its target on animation frames the same
// way. Its CPU with audio playing is therefore the floor for the real
// editor's: the web view's own cost of that call rate and of one moving needle.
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
    "<div id=\"n\" style=\"position:absolute;left:673px;top:262px;width:22px;height:351px;background:#ddd;"
    "transform-origin:11px 340px;transform:rotate(-37deg)\"></div>"
    "<script>"
    "const n=document.getElementById('n');let cur=-37,tgt=-37,asked=false;"
    "function frame(){asked=false;const d=tgt-cur;if(Math.abs(d)>0.04){cur+=d*(d>0?0.15:0.08);"
    "n.style.transform='rotate('+cur.toFixed(2)+'deg)';asked=true;requestAnimationFrame(frame);}}"
    "function level(t){tgt=Math.max(-37,Math.min(35.5,-37+(t.db+38)*72.5/23));"
    "if(!asked&&Math.abs(tgt-cur)>0.04){asked=true;requestAnimationFrame(frame);}}"
    "</script>"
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

// The level of the audio that arrives, read by the editor.
struct Meter
{
    std::atomic<float> meanSquare { 0.0f };
    std::atomic<std::uint32_t> lastBlockMs { 0 };
};

class EmptyPageEditor final : public juce::AudioProcessorEditor,
                              private juce::Timer
{
public:
    EmptyPageEditor (juce::AudioProcessor& p, const Meter& m) : juce::AudioProcessorEditor (p), meter (m)
    {
        setSize (1093, 855);
        startTimer (33);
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
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (webView == nullptr || now - meter.lastBlockMs.load() > 200)
            return;

        const auto db = juce::Decibels::gainToDecibels (std::sqrt (meter.meanSquare.load()), -100.0f);
        webView->evaluateJavascript ("level({db:" + juce::String (db, 1) + "});");
    }

    const Meter& meter;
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
    using juce::AudioProcessor::processBlock;

    void prepareToPlay (double rate, int) override { sampleRate = rate; }
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const auto samples = buffer.getNumSamples();
        if (samples == 0 || buffer.getNumChannels() == 0)
            return;

        const auto rms = buffer.getRMSLevel (0, 0, samples);
        const auto coefficient = 1.0f - std::exp (-(float) samples / (0.3f * (float) sampleRate));
        const auto previous = meter.meanSquare.load();
        meter.meanSquare = previous + coefficient * (rms * rms - previous);
        meter.lastBlockMs = juce::Time::getMillisecondCounter();
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new EmptyPageEditor (*this, meter); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    Meter meter;
    double sampleRate = 44100.0;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new EmptyPageProcessor();
}
