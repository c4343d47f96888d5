// The sections and rows of the main window.
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/hover_colour.h"
#include "ui/layout_parts.h"
#include "ui/main_window.h"
#include "ui/recovery_texts.h"

namespace salvadex {

namespace {

// Caption constants are char pointers holding UTF-8; every button caption below is decoded here.
QString text_of(const char* utf8) { return QString::fromUtf8(utf8); }

// Ties a path field to its label. The label must already have its text, because the text is copied
// into the field's accessible name for screen readers and a later change of the label would not
// follow.
QLineEdit* make_folder_entry(QLabel* label, QWidget* parent) {
    auto* entry = new QLineEdit(parent);
    entry->setAccessibleName(label->text());
    // Room for about 40 average characters in the field's font: at 7 px a character, 280 px. This
    // is a minimum, so the grid can still widen the field.
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 40);
    // With a buddy set, a mnemonic in the label's text moves the focus to the field.
    label->setBuddy(entry);
    return entry;
}

// A section that starts with a heading (15 px below it) and holds one row of buttons.
QFrame* make_button_section(const char* heading, std::initializer_list<QPushButton*> buttons, QWidget* parent) {
    // The frame comes first because the heading and the button row both take it as parent.
    QFrame* section = make_section(parent);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(15);
    layout->addWidget(make_heading(heading, section), 0, Qt::AlignLeft);
    layout->addWidget(make_button_row(buttons, section), 0, Qt::AlignLeft);
    return section;
}

}  // namespace

// Fills the member pointers while it stacks the sections from top to bottom, so nothing may use
// these widgets before it has run. It has to run once: a widget accepts a single layout, and a
// second pass would point the members at new widgets.
void MainWindow::build_contents() {
    auto* main_area = new QVBoxLayout(this);
    main_area->setContentsMargins(25, 25, 25, 25);
    // No automatic spacing: the gaps between sections are explicit addSpacing calls, so a new
    // section needs its own.
    main_area->setSpacing(0);

    title_label = make_label(captions::title, this);
    // A style sheet can address this one widget by its object name, so renaming it can silently
    // drop its styling.
    title_label->setObjectName(QStringLiteral("title_label"));
    main_area->addWidget(title_label, 0, Qt::AlignHCenter);
    main_area->addSpacing(30);

    // Folder section: label | field (takes the extra width) | chooser button.
    QFrame* folders = make_section(this);
    auto* grid = new QGridLayout(folders);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(15);
    grid->setColumnStretch(1, 1);
    // The heading spans all three columns, so a long text does not widen the label column.
    grid->addWidget(make_heading(captions::folders_heading, folders), 0, 0, 1, 3, Qt::AlignLeft);
    QLabel* source_label = make_label(captions::source_label, folders);
    source_entry = make_folder_entry(source_label, folders);
    source_browse_btn = new CaptionButton(text_of(captions::browse), folders);
    grid->addWidget(source_label, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(source_entry, 1, 1);
    grid->addWidget(source_browse_btn, 1, 2, Qt::AlignCenter);
    QLabel* dest_label = make_label(captions::dest_label, folders);
    dest_entry = make_folder_entry(dest_label, folders);
    dest_browse_btn = new CaptionButton(text_of(captions::browse), folders);
    grid->addWidget(dest_label, 2, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(dest_entry, 2, 1);
    grid->addWidget(dest_browse_btn, 2, 2, Qt::AlignCenter);
    main_area->addWidget(folders);
    main_area->addSpacing(25);

    // No parent is given here, unlike the chooser buttons above: the frame that will hold these
    // does not exist until make_button_section runs.
    startup_btn = new CaptionButton(text_of(captions::startup_off));
    tray_btn = new CaptionButton(text_of(captions::tray));
    main_area->addWidget(make_button_section(captions::settings_heading, {startup_btn, tray_btn}, this));
    // 35 px above the separator, 15 px below it.
    main_area->addSpacing(20 + 15);
    main_area->addWidget(make_separator(this));
    main_area->addSpacing(15);

    backup_interval_btn = new CaptionButton(text_of(captions::interval_initial));
    backup_limit_btn = new CaptionButton(text_of(captions::limit_initial));
    recovery_btn = new CaptionButton(text_of(recovery_captions::open_button));
    main_area->addWidget(make_button_section(captions::options_heading,
                                             {backup_interval_btn, backup_limit_btn, recovery_btn}, this));
    main_area->addSpacing(20 + 15);
    main_area->addWidget(make_separator(this));
    // 65 px in all, a wider gap than the others, which sets the controls apart.
    main_area->addSpacing(15 + 50);

    // Control section: main button, progress bar (full width), status line, reset button.
    QFrame* controls = make_section(this);
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    main_btn = new CaptionButton(text_of(captions::start), controls);
    main_btn->setObjectName(QStringLiteral("main_btn"));
    main_btn->setCursor(Qt::PointingHandCursor);
    HoverColour::track(main_btn);
    // The alignment keeps the button at its own width; added without one, like the progress bar
    // below, a widget fills the column.
    column->addWidget(main_btn, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    progress_bar = new ProgressView(controls);
    // With the 25 px margins on both sides, the layout needs at least 950 px of width.
    progress_bar->setMinimumWidth(900);
    column->addWidget(progress_bar);
    column->addSpacing(15);
    status_label = new StatusLabel(text_of(captions::ready_status), controls);
    column->addWidget(status_label, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    reset_btn = new CaptionButton(text_of(captions::reset), controls);
    reset_btn->setObjectName(QStringLiteral("reset_btn"));
    reset_btn->setCursor(Qt::PointingHandCursor);
    HoverColour::track(reset_btn);
    column->addWidget(reset_btn, 0, Qt::AlignHCenter);
    main_area->addWidget(controls);
    main_area->addSpacing(25);

    // Extra height stays empty below the last row.
    main_area->addStretch(1);
}

}  // namespace salvadex
