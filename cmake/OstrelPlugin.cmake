# The plug-in: identity, formats, the embedded page and the native sources.

# Everything under ui/ is compiled in; the editor serves it from memory.
file(GLOB OSTREL_UI_ASSETS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/ui/assets/*")
list(FILTER OSTREL_UI_ASSETS EXCLUDE REGEX "/\\.[^/]*$")
juce_add_binary_data(OstrelBriskoResources
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES "${CMAKE_SOURCE_DIR}/ui/index.html" ${OSTREL_UI_ASSETS})
set_target_properties(OstrelBriskoResources PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The maker's web address, as the VST3 factory and the LV2 description show it.
set(OSTREL_COMPANY_WEBSITE "www.kestrane-audio.com")

# The LV2 plug-in's identity: a name, not an address (nothing is ever fetched
# from it). Hosts store this URI in their sessions, so once released it must
# never change.
set(OSTREL_LV2_URI "urn:kestrane-audio:ostrel-brisko")
# Scripts that look the installed LV2 up (scripts/run.sh) read it from the
# build folder, so it is written in this one place only.
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/lv2-uri.txt" CONTENT "${OSTREL_LV2_URI}\n")

juce_add_plugin(OstrelBrisko
    PRODUCT_NAME "OSTREL Brisko"
    COMPANY_NAME "KESTRANE AUDIO"
    COMPANY_WEBSITE "${OSTREL_COMPANY_WEBSITE}"
    COMPANY_EMAIL ""
    BUNDLE_ID "com.kestraneaudio.ostrelbrisko"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Kstn
    PLUGIN_CODE OBR1
    FORMATS VST3 LV2 Standalone
    LV2URI "${OSTREL_LV2_URI}"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx Tools
    NEEDS_WEB_BROWSER TRUE
    NEEDS_CURL FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

# The native code, in two parts: what runs without a window (the signal path,
# the processor, its state and the settings), which ostrel-stage compiles too,
# and the editor with its page bridge, resources and web-view kit.
set(OSTREL_PROCESSOR_SOURCES
    src/AdaptiveRmsCalculator.cpp
    src/GainComputer.cpp
    src/LevelMeter.cpp
    src/OstrelSettings.cpp
    src/PluginProcessor.cpp
    src/StateCodec.cpp)
set(OSTREL_EDITOR_SOURCES
    src/PageBridge.cpp
    src/PageResources.cpp
    src/PluginEditor.cpp
    src/WebViewKit.cpp)
list(TRANSFORM OSTREL_PROCESSOR_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/")
list(TRANSFORM OSTREL_EDITOR_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/")

target_sources(OstrelBrisko PRIVATE ${OSTREL_PROCESSOR_SOURCES} ${OSTREL_EDITOR_SOURCES})

target_include_directories(OstrelBrisko PUBLIC "${CMAKE_SOURCE_DIR}/src")

target_compile_definitions(OstrelBrisko
    PUBLIC
        JUCE_WEB_BROWSER=1
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        # The VST3 class IDs are derived as if a VST2 version existed; this must
        # never change again, or hosts lose existing projects.
        JUCE_VST3_CAN_REPLACE_VST2=1
        # Parameter IDs are the framework's hashed (non-legacy) ones.
        JUCE_IGNORE_VST3_MISMATCHED_PARAMETER_ID_WARNING=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_MODAL_LOOPS_PERMITTED=0)

# The modules are linked privately, as the framework's own format wrappers
# expect: their sources are compiled once, into this library. Tests and
# benchmarks link the plug-in's code through ostrel_plugin_code (below).
target_link_libraries(OstrelBrisko
    PRIVATE
        OstrelBriskoResources
        juce::juce_audio_utils
        juce::juce_gui_extra
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Debian's framework defines the LV2 URI as the product name unless it is
# defined before the generated definition is read, so the LV2 client is given
# it directly. The LV2 class files the plug-in among the hosts' utilities, as
# the VST3's Fx|Tools does.
target_compile_definitions(OstrelBrisko_LV2 PRIVATE
    "JucePlugin_LV2URI=\"${OSTREL_LV2_URI}\""
    "JucePlugin_LV2PluginClass=\"lv2:UtilityPlugin\"")

if(OSTREL_LTO)
    target_link_libraries(OstrelBrisko PRIVATE juce::juce_recommended_lto_flags)
endif()

# On Linux the modules share one process with the host and with other
# plug-ins, many of them built with the same framework (other versions of it)
# and the same resource generator. Each module exports only what its format's
# hosts look up, and the function the framework's web-view helper process
# looks up by name after loading the module (cmake/exports-*.map); every other
# name is bound inside the module, so a library or plug-in in the host's global
# scope that defines the same names (BinaryData::getNamedResource, framework
# classes, the standard library's templates) can neither take our calls nor be
# given ours. No symbol is made process-unique (STB_GNU_UNIQUE, which glibc
# shares across modules loaded apart and which keeps a module from ever being
# unloaded): the code compiled into the modules, the framework's included, is
# compiled without, so the modules unload when the host unloads them (what
# they load that cannot be unloaded, WebKitGTK, stays on its own:
# patches/juce/0025). The Standalone, the tests and the tools that link the
# same code get no export list; the code behaves the same in them.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    foreach(format VST3 LV2)
        string(TOLOWER "${format}" lower)
        set(exports "${CMAKE_SOURCE_DIR}/cmake/exports-${lower}.map")
        target_link_options(OstrelBrisko_${format} PRIVATE "LINKER:--version-script=${exports}")
        set_property(TARGET OstrelBrisko_${format} APPEND PROPERTY LINK_DEPENDS "${exports}")
    endforeach()

    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        foreach(target OstrelBrisko OstrelBriskoResources OstrelBrisko_VST3 OstrelBrisko_LV2)
            target_compile_options(${target} PRIVATE -fno-gnu-unique)
        endforeach()
        # With link-time optimisation the code is generated again when the
        # module is linked, with the link's flags.
        target_link_options(OstrelBrisko_VST3 PRIVATE -fno-gnu-unique)
        target_link_options(OstrelBrisko_LV2 PRIVATE -fno-gnu-unique)
    endif()
endif()

# The plug-in's code (processor and editor, the framework and the page's
# resources compiled in) for the programs that test and measure it.
ostrel_share_compiled_code(ostrel_plugin_code OstrelBrisko)

# In a sanitizer build (scripts/sanitize.sh) the sanitizer's runtime lives in
# the program that loads the module, the host; the module leaves those symbols
# to it instead of insisting that it defines every symbol itself.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    target_link_options(OstrelBrisko_VST3 PRIVATE "-Wl,-z,undefs")
endif()
