# JUCE targets (default preset only): one static library of the JUCE modules that every JUCE target
# links, so the modules compile once per build tree, and kirvo_add_plugin for the VST3 plug-ins.

find_package(JUCE 7.0.5 CONFIG REQUIRED)

# The modules are third-party code: no debug information (a large share of their compile time) and
# no warnings of ours. Hosting VST3 is on for the test host; with it on, the plug-ins' VST3 wrapper
# takes the SDK as headers only and links the SDK code compiled here.
add_library(kirvo_juce_modules STATIC)
target_link_libraries(kirvo_juce_modules PRIVATE juce::juce_audio_processors juce::juce_gui_extra)
# Debian's JUCE decodes images with the system's libpng and libjpeg.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
target_link_libraries(kirvo_juce_modules PUBLIC PNG::PNG JPEG::JPEG)
target_compile_definitions(kirvo_juce_modules
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    # The test host runs the message loop between its own steps (runDispatchLoopUntil).
    JUCE_MODAL_LOOPS_PERMITTED=1
    DONT_SET_USING_JUCE_NAMESPACE=1
  INTERFACE
    $<TARGET_PROPERTY:kirvo_juce_modules,COMPILE_DEFINITIONS>)
# Consumers see the module headers as system headers: their warnings are not ours.
target_include_directories(kirvo_juce_modules SYSTEM INTERFACE
  $<TARGET_PROPERTY:kirvo_juce_modules,INCLUDE_DIRECTORIES>)
target_compile_options(kirvo_juce_modules PRIVATE -g0 -w)
# Drawing and windowing code at -O1: its units are most of the modules' compile time (-O1 saves a
# quarter of it) and none of it is on the audio path.
set_source_files_properties(
  ${JUCE_MODULES_DIR}/juce_gui_basics/juce_gui_basics.cpp
  ${JUCE_MODULES_DIR}/juce_gui_extra/juce_gui_extra.cpp
  ${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp
  PROPERTIES COMPILE_OPTIONS -O1)
set_target_properties(kirvo_juce_modules PROPERTIES
  POSITION_INDEPENDENT_CODE TRUE
  VISIBILITY_INLINES_HIDDEN TRUE
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)

# kirvo_juce_target_options(<target>): the options of every target with our JUCE code.
function(kirvo_juce_target_options target)
  kirvo_target_options(${target})
  target_compile_options(${target} PRIVATE -g0)
  set_target_properties(${target} PROPERTIES
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
endfunction()

# kirvo_add_plugin(NAME <target> PRODUCT_NAME <name> PLUGIN_CODE <code> [VERSION <x.y.z>] SOURCES ... [DEPS ...])
# A VST3 plug-in of this suite's maker; the bundle "<PRODUCT_NAME>.vst3" lands in
# <target>_artefacts/<config>/VST3/.
function(kirvo_add_plugin)
  cmake_parse_arguments(K "" "NAME;PRODUCT_NAME;PLUGIN_CODE;VERSION" "SOURCES;DEPS" ${ARGN})
  if(NOT K_VERSION)
    set(K_VERSION ${PROJECT_VERSION})
  endif()
  juce_add_plugin(${K_NAME}
    VERSION ${K_VERSION}
    PRODUCT_NAME "${K_PRODUCT_NAME}"
    COMPANY_NAME "KIRVO"
    PLUGIN_MANUFACTURER_CODE Kirv
    PLUGIN_CODE ${K_PLUGIN_CODE}
    FORMATS VST3
    VST3_CATEGORIES Fx Analyzer
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)
  target_sources(${K_NAME} PRIVATE ${K_SOURCES})
  target_link_libraries(${K_NAME} PUBLIC kirvo_juce_modules PRIVATE ${K_DEPS})
  # Debian's JUCE ships no VST2 headers; these plug-ins replace no VST2 plug-in anyway.
  target_compile_definitions(${K_NAME} PUBLIC JUCE_VST3_CAN_REPLACE_VST2=0)
  kirvo_juce_target_options(${K_NAME})
  target_compile_options(${K_NAME}_VST3 PRIVATE -g0 -w)
endfunction()
