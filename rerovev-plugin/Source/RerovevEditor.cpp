/*
 * Builds the plug-in window and keeps it in step with the processor. User actions go to the
 * processor, and the handlers for role, bus format, input order, typed names and reset then run
 * timerCallback at once, so a refused change springs back to the stored value. The timer repeats
 * that refresh from one settings snapshot. Refreshes set controls without notification, because a
 * notification would re-enter the change handlers. Row visibility is decided in timerCallback
 * before resized, which reads it, lays the rows out.
 */
#include "RerovevEditor.h"

#include "RerovevRoomHostLauncher.h"
#include "logic/RerovevEditorText.h"
#include "logic/RerovevStemNames.h"

namespace {

const juce::Colour kBackground{0xff12191e};
const juce::Colour kFrame{0xff283942};
const juce::Colour kTeal{0xff3acdb8};
const juce::Colour kCaption{0xffb9c9d2};
const juce::Colour kStandby{0xffffbd59};
const juce::Colour kFailed{0xffff7777};
const juce::Colour kValues{0xffe4eef2};

// Equals kHeightWithInputOrder minus kHeight, 382 - 348 = 34, so the rows shifted down by it keep
// their distance to the bottom edge.
constexpr int kInputOrderRow = 34;
const char* const kRoomHostTip = "Open the independent KIRVO Meter room sharing window.";
const char* const kUnavailableTip = "A compatible KIRVO Meter Mac app is required to open Room Host.";

juce::String fromUtf8(const std::string& text) {
    return juce::String::fromUTF8(text.c_str(), static_cast<int>(text.size()));
}

void setTextColour(juce::Label& label, juce::Colour colour) {
    label.setColour(juce::Label::textColourId, colour);
}

} // namespace

void KirvoRerovevEditor::StemNameBox::showPopup() {
    // beforePopup may rebuild the items, so it runs before the base class builds the menu from
    // them, and not while a menu is already open.
    if (!isPopupActive() && beforePopup) beforePopup();
    juce::ComboBox::showPopup();
}

KirvoRerovevEditor::KirvoRerovevEditor(KirvoRerovevProcessor& processor)
    : juce::AudioProcessorEditor(processor), processor_(processor) {
    setSize(kWidth, kHeight);
    title_.setText("KIRVO REROVEV", juce::dontSendNotification);
    title_.setFont(juce::Font(22.0f, juce::Font::bold));
    setTextColour(title_, juce::Colours::white);
    roleCaption_.setText("ROLE", juce::dontSendNotification);
    stemNameCaption_.setText("STEM NAME", juce::dontSendNotification);
    busFormatCaption_.setText("BUS FORMAT", juce::dontSendNotification);
    inputOrderCaption_.setText("INPUT ORDER", juce::dontSendNotification);
    for (auto* label : {&roleCaption_, &stemNameCaption_, &busFormatCaption_, &inputOrderCaption_, &status_, &format_})
        setTextColour(*label, kCaption);
    programmeTitle_.setText("SESSION LOUDNESS", juce::dontSendNotification);
    setTextColour(programmeTitle_, kTeal);
    setTextColour(values_, kValues);
    setTextColour(live_, kValues);

    role_.addItem("Master", 1);
    role_.addItem("Stem", 2);
    const char* const formats[] = {"Host layout", "7.1", "5.1.2", "5.1.4", "7.1.2", "9.1.4", "7.1.6", "7.1.4"};
    // A combo box keeps id 0 for no selection, so ids are the format number plus one: 7.1.4 is
    // format 7 and gets id 8.
    for (int i = 0; i < 8; ++i) busFormat_.addItem(formats[i], i + 1);
    inputOrder_.addItem("Host", 1);
    inputOrder_.addItem("Flat SMPTE", 2);
    stemNames_.setTextWhenNothingSelected("Names");

    roomHost_.setComponentID("rerovev-room-host");
    roomHost_.setTooltip(kRoomHostTip);
    role_.setComponentID("rerovev-role");
    inputOrder_.setComponentID("rerovev-input-order");
    reset_.setComponentID("rerovev-reset");
    status_.setComponentID("rerovev-status");
    programmeTitle_.setComponentID("rerovev-programme-title");
    values_.setComponentID("rerovev-programme-values");
    live_.setComponentID("rerovev-programme-live");

    role_.onChange = [this] { roleChanged(); };
    busFormat_.onChange = [this] {
        // Generation 0 marks a choice made here, which skips the check against the room's layout
        // generation. A format the host's own layout already names is stored as 0, so the refresh
        // below then shows Host layout.
        processor_.changeBusFormat(busFormat_.getSelectedId() - 1, 0);
        timerCallback();
    };
    inputOrder_.onChange = [this] { inputOrderChanged(); };
    stemName_.onReturnKey = [this] { commitName(); };
    stemName_.onFocusLost = [this] { commitName(); };
    stemNames_.onChange = [this] { stemNamePicked(); };
    reset_.onClick = [this] { resetClicked(); };
    roomHost_.onClick = [this] { roomHostClicked(); };
    stemNames_.beforePopup = [this] { refreshStemNames(); };
    refreshStemNames();

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &title_, &roomHost_, &roleCaption_, &role_, &stemNameCaption_, &stemName_, &stemNames_, &busFormatCaption_,
             &busFormat_, &inputOrderCaption_, &inputOrder_, &reset_, &status_, &format_, &resetLine_, &programmeTitle_,
             &values_, &live_})
        addAndMakeVisible(c);
    // The first refresh does not wait for the timer: it hides rows that addAndMakeVisible has just
    // shown but the channel count does not call for.
    timerCallback();
    startTimer(kRefreshMs);
}

KirvoRerovevEditor::~KirvoRerovevEditor() {
    stopTimer();
    // Closing the window takes the focus away too: commit now, while every control still exists.
    stemName_.onFocusLost = nullptr;
    // With the handler cleared, the name is committed at most once here, not again while the
    // members are being destroyed.
    if (stemName_.hasKeyboardFocus(true)) commitName();
}

void KirvoRerovevEditor::paint(juce::Graphics& g) {
    g.fillAll(kBackground);
    g.setColour(kFrame);
    g.drawRect(12, 12, std::max(getWidth() - 24, 0), std::max(getHeight() - 24, 0), 1);
    g.setColour(kTeal);
    g.fillRect(20, 61, std::max(getWidth() - 40, 0), 2);
}

void KirvoRerovevEditor::resized() {
    // Without the input-order row, the reset button at y 179 takes the space of that row at 182.
    // With it, d is 34 and the button moves to 213, below the box that ends at 207.
    const int d = inputOrder_.isVisible() ? kInputOrderRow : 0;
    title_.setBounds(24, 20, 250, 34);
    roomHost_.setBounds(285, 23, 120, 28);
    roleCaption_.setBounds(24, 78, 110, 25);
    role_.setBounds(145, 78, 260, 25);
    stemNameCaption_.setBounds(24, 114, 110, 25);
    stemName_.setBounds(145, 114, 164, 25);
    stemNames_.setBounds(315, 114, 90, 25);
    busFormatCaption_.setBounds(24, 150, 110, 25);
    busFormat_.setBounds(145, 150, 260, 25);
    inputOrderCaption_.setBounds(24, 182, 110, 25);
    inputOrder_.setBounds(145, 182, 260, 25);
    reset_.setBounds(145, 179 + d, 260, 24);
    status_.setBounds(24, 204 + d, 220, 25);
    format_.setBounds(240, 204 + d, 165, 25);
    resetLine_.setBounds(24, 234 + d, 381, 22);
    programmeTitle_.setBounds(24, 266 + d, 381, 20);
    values_.setBounds(24, 289 + d, 392, 20);
    live_.setBounds(24, 313 + d, 392, 20);
}

void KirvoRerovevEditor::timerCallback() {
    const auto s = processor_.settings();
    const int n = s.labels.size();

    role_.setSelectedId(s.role == 0 ? 1 : 2, juce::dontSendNotification);
    stemName_.setEnabled(s.role == 1);
    stemNames_.setEnabled(s.role == 1);
    // The field is left alone while it has the focus, or the refresh would overwrite a half-typed
    // name five times a second.
    if (!stemName_.hasKeyboardFocus(true)) stemName_.setText(s.stemName, false);

    busFormat_.setSelectedId(s.busFormat + 1, juce::dontSendNotification);
    for (int format = 1; format < 8; ++format)
        busFormat_.setItemEnabled(format + 1, kirvo::rerovev::busFormatOffered(format, n));
    busFormat_.setVisible(kirvo::rerovev::busFormatBoxShown(n));
    busFormatCaption_.setVisible(busFormat_.isVisible());

    inputOrder_.setSelectedId(s.inputOrder + 1, juce::dontSendNotification);
    const bool ordered = kirvo::rerovev::inputOrderShown(n);
    // Read before setVisible below, since afterwards the old state is gone.
    const bool moved = inputOrder_.isVisible() != ordered;
    inputOrder_.setVisible(ordered);
    inputOrderCaption_.setVisible(ordered);
    const int height = ordered ? kHeightWithInputOrder : kHeight;
    // A new height makes setSize call resized() itself. The other branch covers a visibility
    // change at an unchanged height, such as the first refresh of a window already 348 high whose
    // row has just been hidden.
    if (getHeight() != height)
        setSize(getWidth(), height);
    else if (moved)
        resized();

    reset_.setEnabled(s.active && s.authorityMaster);
    resetLine_.setVisible(s.resetResult != 0);
    setTextColour(resetLine_, s.resetResult < 0 ? kFailed : kTeal);
    resetLine_.setText(s.resetResult < 0 ? "ROOM RESET FAILED" : "ROOM RESET SENT", juce::dontSendNotification);

    const auto status = kirvo::rerovev::statusLine(s.registered, s.standby, s.active);
    setTextColour(status_, status.standby ? kStandby : kCaption);
    status_.setText(fromUtf8(status.text), juce::dontSendNotification);
    format_.setText(fromUtf8(kirvo::rerovev::formatLine(n, s.sampleRate)), juce::dontSendNotification);

    programmeTitle_.setVisible(s.authorityMaster);
    values_.setVisible(s.authorityMaster);
    live_.setVisible(s.authorityMaster);
    // The JSON is parsed just for the room master; otherwise the two lines are hidden and keep
    // their old text.
    if (s.authorityMaster) {
        const auto lines = kirvo::rerovev::programmeLines(s.programmeJson.toStdString(), processor_.sourceId());
        values_.setText(fromUtf8(lines.values), juce::dontSendNotification);
        live_.setText(fromUtf8(lines.live), juce::dontSendNotification);
    }
}

void KirvoRerovevEditor::refreshStemNames() {
    juce::StringArray names = KirvoRerovevProcessor::presetStemNames();
    const auto path = kirvo::rerovev::stemNamesFile(kirvo::rerovev::stemNamesFolder());
    if (const auto custom = kirvo::rerovev::readCustomStemNames(path))
        for (const auto& name : *custom) names.add(fromUtf8(name));
    if (names == stemNames_.names) return;
    stemNames_.names = names;
    stemNames_.clear(juce::dontSendNotification);
    // Ids count from 1 in the order of names, which lets stemNamePicked find a name at id - 1.
    for (int i = 0; i < names.size(); ++i) stemNames_.addItem(names[i], i + 1);
}

// Runs on Return and on loss of focus, so one edit can commit twice. setStemName accepts an
// unchanged name, so the second run takes the success branch too.
void KirvoRerovevEditor::commitName() {
    const juce::String name = stemName_.getText().trim();
    // An invalid name, a Master role or a broker refusal puts the stored name back. The refresh at
    // the end cannot do this, as it skips the field while it has the focus.
    if (!processor_.setStemName(name)) {
        stemName_.setText(processor_.settings().stemName, false);
    } else {
        stemName_.setText(name, false);
        kirvo::rerovev::recordCustomStemName(kirvo::rerovev::stemNamesFolder(), name.toStdString());
    }
    timerCallback();
}

void KirvoRerovevEditor::roleChanged() {
    processor_.changeRole(role_.getSelectedId() == 2 ? 1 : 0);
    timerCallback();
}

void KirvoRerovevEditor::inputOrderChanged() {
    processor_.changeInputOrder(inputOrder_.getSelectedId() == 2 ? kirvo::rerovev::kFlatSmpteOrder
                                                                 : kirvo::rerovev::kHostOrder);
    timerCallback();
}

void KirvoRerovevEditor::stemNamePicked() {
    const int id = stemNames_.getSelectedId();
    if (id < 1 || id > stemNames_.names.size()) return;
    const juce::String name = stemNames_.names[id - 1];
    if (processor_.setStemName(name)) stemName_.setText(name, false);
    // Back to no selection, so the box shows its Names text again and picking the same name later
    // still counts as a change.
    stemNames_.setSelectedId(0, juce::dontSendNotification);
}

void KirvoRerovevEditor::resetClicked() {
    // The publisher sends it only while the room confirms this instance as master.
    if (auto* publisher = processor_.publisher()) publisher->requestReset();
    timerCallback();
}

void KirvoRerovevEditor::roomHostClicked() {
    // Disabled until the answer arrives, so a second click cannot start another launch meanwhile.
    roomHost_.setEnabled(false);
    // The answer can arrive after the window has closed; the SafePointer is null by then and the
    // answer is dropped.
    openRerovevRoomHost([editor = juce::Component::SafePointer<KirvoRerovevEditor>(this)](bool opened) {
        if (editor != nullptr) editor->roomHostAnswered(opened);
    });
}

void KirvoRerovevEditor::roomHostAnswered(bool opened) {
    roomHost_.setEnabled(true);
    roomHost_.setButtonText(opened ? "ROOM HOST" : "UNAVAILABLE");
    roomHost_.setTooltip(opened ? kRoomHostTip : kUnavailableTip);
}
