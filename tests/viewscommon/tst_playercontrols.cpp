// The thin slider's geometry and pointer maths, the slider widget writing
// only through its binding, its keys and focus ring, and the icon buttons'
// frames, hover colour and checked state.
#include "ViewFixtures.h"
#include "theme/OrvantisTheme.h"
#include "views/common/SliderGeometry.h"
#include "views/common/SymbolButton.h"
#include "views/common/ThinSlider.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

// Qt Test runs each private slot as a test; a slot ending in _data runs first and fills the table
// whose rows are then fed one by one to the slot of the same name. The geometry tests call
// SliderGeometry directly with numbers, while the widget tests build a ThinSlider or
// PlayerIconButton on the stack, drive it with synthetic events, and read back its signals, pixels
// or accessible interface. In both widgets the test plays the owner: input may only emit a signal,
// and the shown value or checked state changes when the test calls a setter. The active theme is
// shared by the whole process, so tests that change it put orvantisDark back at their end.
class PlayerControlsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected numbers follow from a thumb 9.6 wide, so 4.8 from edge to centre. The track is
    // the width less the thumb, thumbX is the value's share of that track, and the fill ends at
    // the thumb's centre. For 0.5 in a width of 65: 65 - 9.6 = 55.4, half of it is 27.7, and 27.7
    // + 4.8 = 32.5.
    void sliderLayout_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("trackWidth");
        QTest::addColumn<double>("thumbX");
        QTest::addColumn<double>("fillWidth");

        QTest::newRow("half of 65") << 0.5 << 0.0 << 1.0 << 65.0 << 55.4 << 27.7 << 32.5;
        QTest::newRow("zero still fills to the thumb's centre") << 0.0 << 0.0 << 1.0 << 65.0 << 55.4 << 0.0 << 4.8;
        QTest::newRow("upper bound fills to W - 4.8") << 1.0 << 0.0 << 1.0 << 65.0 << 55.4 << 55.4 << 60.2;
        QTest::newRow("below the range pins at the start") << -3.0 << 0.0 << 1.0 << 65.0 << 55.4 << 0.0 << 4.8;
        QTest::newRow("above the range pins at the end") << 7.0 << 0.0 << 1.0 << 65.0 << 55.4 << 55.4 << 60.2;
        // With lower equal to upper there is no share to compute, so the thumb must rest at the
        // start instead of dividing by zero.
        QTest::newRow("empty range") << 5.0 << 5.0 << 5.0 << 65.0 << 55.4 << 0.0 << 4.8;
        // The track never shrinks below 1: 5 - 9.6 would be negative, so the travel is 1, the
        // thumb sits at 0.5 and the fill ends at 5.3, slightly past the widget's own width.
        QTest::newRow("narrower than the thumb") << 0.5 << 0.0 << 1.0 << 5.0 << 1.0 << 0.5 << 5.3;
        QTest::newRow("seconds of a track") << 30.0 << 0.0 << 120.0 << 209.6 << 200.0 << 50.0 << 54.8;
        // NaN compares false with everything, so it can slip through an ordinary clamp; it has to
        // land at the start like a value below the range.
        QTest::newRow("not a number") << qQNaN() << 0.0 << 1.0 << 65.0 << 55.4 << 0.0 << 4.8;
    }

    void sliderLayout()
    {
        QFETCH(double, value);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(double, width);
        const SliderGeometry::Layout l = SliderGeometry::layout(value, lower, upper, width);
        QFETCH(double, trackWidth);
        QFETCH(double, thumbX);
        QFETCH(double, fillWidth);
        // The tolerance absorbs binary rounding, as 65 - 9.6 need not equal 55.4 to the last bit;
        // the message prints the number actually found.
        QVERIFY2(qAbs(l.trackWidth - trackWidth) < 1e-9, qPrintable(QString::number(l.trackWidth)));
        QVERIFY2(qAbs(l.thumbX - thumbX) < 1e-9, qPrintable(QString::number(l.thumbX)));
        QVERIFY2(qAbs(l.fillWidth - fillWidth) < 1e-9, qPrintable(QString::number(l.fillWidth)));
    }

    // This is the inverse of the layout: the pointer marks the thumb's centre, so 4.8 is taken off
    // x before dividing by the track, and the share is held between 0 and 1. In the "seconds" row,
    // (104.8 - 4.8) / 200 = 0.5, and half of 120 is 60.
    void sliderValueAt_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("expected");

        QTest::newRow("thumb centre at the start") << 4.8 << 0.0 << 1.0 << 65.0 << 0.0;
        QTest::newRow("thumb centre at the end") << 60.2 << 0.0 << 1.0 << 65.0 << 1.0;
        QTest::newRow("past the end") << 300.0 << 0.0 << 1.0 << 65.0 << 1.0;
        QTest::newRow("before the start") << -40.0 << 0.0 << 1.0 << 65.0 << 0.0;
        QTest::newRow("middle") << 32.5 << 0.0 << 1.0 << 65.0 << 0.5;
        QTest::newRow("upper bound exactly, odd range") << 500.0 << 0.1 << 0.3 << 65.0 << 0.3;
        // An empty range is treated as 0.0001 wide here, so a pointer at the far end gives 5 +
        // 0.0001, just above the nominal upper bound.
        QTest::newRow("empty range spans 0.0001") << 500.0 << 5.0 << 5.0 << 65.0 << 5.0001;
        // The track's minimum of 1 applies in this direction too: (5.3 - 4.8) / 1 = 0.5, matching
        // the narrow row of the layout table.
        QTest::newRow("narrow slider: one point of travel") << 5.3 << 0.0 << 1.0 << 5.0 << 0.5;
        QTest::newRow("seconds") << 104.8 << 0.0 << 120.0 << 209.6 << 60.0;
    }

    void sliderValueAt()
    {
        QFETCH(double, x);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(double, width);
        QFETCH(double, expected);
        const double value = SliderGeometry::valueAt(x, lower, upper, width);
        QVERIFY2(qAbs(value - expected) < 1e-9, qPrintable(QString::number(value, 'g', 17)));
    }

    // Each pointer report writes once through the binding; the slider never
    // moves itself and nothing is written at the release.
    void sliderWritesOnlyThroughItsBinding()
    {
        // The expected count is one write for the press and one for each of the two moves. The
        // press at 33 gives (33 - 4.8) / 55.4, about 0.509, and the move to 90 lies beyond the 65
        // wide widget, so it is held at 1.0. The value set here stays 0.25 throughout because
        // nobody feeds the writes back.
        ThinSlider slider;
        slider.resize(65, 16);
        slider.setRange(0, 1);
        slider.setValue(0.25);
        slider.show();
        QVERIFY(QTest::qWaitForWindowExposed(&slider));
        QSignalSpy writes(&slider, &ThinSlider::valueWritten);

        QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(33, 8));
        QCOMPARE(writes.size(), 1);
        QTest::mouseMove(&slider, QPoint(60, 8));
        QTest::mouseMove(&slider, QPoint(90, 8));
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(90, 8));
        QCOMPARE(writes.size(), 3);
        QVERIFY(qAbs(writes.at(0).at(0).toDouble() - (33 - 4.8) / 55.4) < 1e-9);
        QCOMPARE(writes.at(2).at(0).toDouble(), 1.0);
        QCOMPARE(slider.value(), 0.25);
    }

    void sliderDrawsFillTrackAndThumb()
    {
        // The range is left at its default, and the sampled pixels rely on 0.5 being its middle.
        // The thumb then spans x from 27.7 to 37.3, so 10 is plain fill, 32 is under the thumb and
        // 50 is unplayed track. Vertically it reaches 4.8 either side of 8, which takes in row 5
        // but not row 1.
        ThinSlider slider;
        slider.resize(65, 16);
        slider.setValue(0.5);
        const QImage image = slider.grab().toImage();
        // Fill (white) up to 32.5, the bar's unplayed colour beyond the thumb.
        QCOMPARE(image.pixelColor(10, 8).rgb(), QColor(Qt::white).rgb());
        QCOMPARE(image.pixelColor(32, 8).rgb(), QColor(Qt::white).rgb());
        QCOMPARE(image.pixelColor(50, 8).rgb(), OrvantisTheme::waveformUnplayed().rgb());
        // The thumb is round and 9.6 across: white just above the bar, not far above.
        QCOMPARE(image.pixelColor(32, 5).rgb(), QColor(Qt::white).rgb());
        QVERIFY(image.pixelColor(32, 1).rgb() != QColor(Qt::white).rgb());
    }

    void sliderReadsAsANamedSlider()
    {
        ThinSlider slider;
        slider.setAccessibleName(QStringLiteral("Volume"));
        slider.setRange(0, 1);
        slider.setValue(0.4);
        QSignalSpy writes(&slider, &ThinSlider::valueWritten);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&slider);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Slider);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Volume"));
        QAccessibleValueInterface *value = a->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toDouble(), 0.4);
        QCOMPARE(value->maximumValue().toDouble(), 1.0);
        // A value set by assistive technology takes the same route as the pointer: 3.0 is held to
        // the upper bound and reported through valueWritten once.
        value->setCurrentValue(3.0);
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes.at(0).at(0).toDouble(), 1.0);
    }

    // From the keyboard: the arrows a step, the page keys a large step, Home
    // and End the ends, always inside the range; Ctrl, Alt or Meta leave the
    // key to others, Shift does not.
    void sliderKeys_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        // NaN in this column also means that the slider must leave the ShortcutOverride
        // unaccepted, so one column drives both checks.
        QTest::addColumn<double>("written"); // NaN: nothing written

        const Qt::KeyboardModifiers none;
        // Qt Test requires the streamed type to match the column's type exactly, hence the int
        // casts here and the explicit Qt::KeyboardModifiers around single modifiers below. The
        // default steps show in the results: 0.05 for an arrow and 0.2 for a page key.
        QTest::newRow("Right") << 0.5 << int(Qt::Key_Right) << none << 0.55;
        QTest::newRow("Up") << 0.5 << int(Qt::Key_Up) << none << 0.55;
        QTest::newRow("Left") << 0.5 << int(Qt::Key_Left) << none << 0.45;
        QTest::newRow("Down") << 0.5 << int(Qt::Key_Down) << none << 0.45;
        QTest::newRow("Page Up") << 0.5 << int(Qt::Key_PageUp) << none << 0.7;
        QTest::newRow("Page Down") << 0.5 << int(Qt::Key_PageDown) << none << 0.3;
        QTest::newRow("Home") << 0.5 << int(Qt::Key_Home) << none << 0.0;
        QTest::newRow("End") << 0.5 << int(Qt::Key_End) << none << 1.0;
        // A key that cannot move the value any further still counts as used and still writes the
        // bound once.
        QTest::newRow("Right at the end") << 1.0 << int(Qt::Key_Right) << none << 1.0;
        QTest::newRow("Page Down near the start") << 0.1 << int(Qt::Key_PageDown) << none << 0.0;
        // The value is brought into the range before the step is applied: 3.0 becomes 1.0, and 1.0
        // - 0.05 = 0.95. Stepping first would give 2.95 and then 1.0.
        QTest::newRow("outside the range") << 3.0 << int(Qt::Key_Left) << none << 0.95;
        QTest::newRow("Shift+Right") << 0.5 << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0.55;
        QTest::newRow("Ctrl+Right") << 0.5 << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                    << qQNaN();
        QTest::newRow("Alt+Home") << 0.5 << int(Qt::Key_Home) << Qt::KeyboardModifiers(Qt::AltModifier) << qQNaN();
        QTest::newRow("Space") << 0.5 << int(Qt::Key_Space) << none << qQNaN();
        QTest::newRow("M") << 0.5 << int(Qt::Key_M) << none << qQNaN();
    }

    void sliderKeys()
    {
        QFETCH(double, value);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(double, written);

        ThinSlider slider;
        slider.resize(65, 16);
        slider.setRange(0, 1);
        slider.setValue(value);
        slider.show();
        // A widget gets the keyboard focus only in an active window, so being exposed is not
        // enough here.
        QVERIFY(QTest::qWaitForWindowActive(&slider));
        QVERIFY(slider.focusPolicy() & Qt::TabFocus);
        slider.setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(slider.hasFocus());

        // The window's shortcuts give way to the keys the slider uses.
        QKeyEvent query(QEvent::ShortcutOverride, key, modifiers);
        // Events start out accepted. Clearing the flag first means that an accepted event
        // afterwards can only be the slider's own doing.
        query.ignore();
        QCoreApplication::sendEvent(&slider, &query);
        QCOMPARE(query.isAccepted(), !qIsNaN(written));

        QSignalSpy writes(&slider, &ThinSlider::valueWritten);
        QTest::keyClick(&slider, Qt::Key(key), modifiers);
        if (qIsNaN(written)) {
            QCOMPARE(writes.size(), 0);
            return;
        }
        QCOMPARE(writes.size(), 1);
        QVERIFY2(qAbs(writes.at(0).at(0).toDouble() - written) < 1e-9,
                 qPrintable(QString::number(writes.at(0).at(0).toDouble())));
        // The slider shows what its owner gives it, not the key's value.
        QCOMPARE(slider.value(), value);
    }

    // Quick presses add up while the owner's value has not come back yet (a
    // seek lands a moment later); a click starts again from what is shown.
    void sliderKeysAddUp()
    {
        // The steps are 5 and 30, so from 60 the writes run 65, 70, 100 although value() still
        // says 60: each key builds on the last written value. The click at 105 writes (105 - 4.8)
        // / 199.4 * 120, about 60.3, which is then handed back as the owner would do. Left must
        // give 5 less than that, about 55.3, and not 95 from the earlier run of keys.
        ThinSlider slider;
        slider.resize(209, 16);
        slider.setRange(0, 120);
        slider.setKeySteps({5, 30});
        slider.setValue(60);
        slider.show();
        QVERIFY(QTest::qWaitForWindowActive(&slider));
        slider.setFocus(Qt::TabFocusReason);
        QSignalSpy writes(&slider, &ThinSlider::valueWritten);
        QTest::keyClick(&slider, Qt::Key_Right);
        QTest::keyClick(&slider, Qt::Key_Right);
        QTest::keyClick(&slider, Qt::Key_PageUp);
        QCOMPARE(writes.size(), 3);
        QCOMPARE(writes.at(0).at(0).toDouble(), 65.0);
        QCOMPARE(writes.at(1).at(0).toDouble(), 70.0);
        QCOMPARE(writes.at(2).at(0).toDouble(), 100.0);
        QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(qRound(4.8 + 100), 8));
        slider.setValue(writes.constLast().at(0).toDouble());
        QTest::keyClick(&slider, Qt::Key_Left);
        QCOMPARE(writes.constLast().at(0).toDouble(), slider.value() - 5);
    }

    // The keyboard's place shows: a ring around the slider while it has the
    // focus, in every theme 3:1 at least against the bar behind it.
    void sliderShowsTheFocus_data()
    {
        // The theme travels as an int and is turned back into an AppTheme in the test, giving one
        // row for each theme in allCases().
        QTest::addColumn<int>("theme");
        for (const AppTheme theme : AppTheme::allCases())
            QTest::newRow(qPrintable(theme.rawValue())) << int(AppTheme::Value(theme));
    }

    void sliderShowsTheFocus()
    {
        QFETCH(int, theme);
        OrvantisTheme::setActiveTheme(AppTheme(AppTheme::Value(theme)));
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, OrvantisTheme::mainBackground());
        window.setPalette(palette);
        auto *slider = new ThinSlider(&window);
        slider->setGeometry(10, 10, 65, 16);
        slider->setValue(0.5);
        // Another stop holds the keyboard first.
        auto *other = new QWidget(&window);
        // Without a second focus stop the slider might receive the focus as the window activates,
        // and the "before" picture would already show the ring. Its place at the lower left keeps
        // it clear of the slider's rectangle.
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(0, 30, 4, 4);
        window.resize(85, 36);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        const QRect corner(10, 10, 4, 4); // away from the bar and the thumb
        const QColor behind = OrvantisTheme::mainBackground();
        const QImage before = window.grab().toImage();
        // The corner must be plain background while the slider is unfocused, so that the colour
        // measured later can be put down to the focus.
        QCOMPARE(ViewFixtures::strongestAgainst(before, corner, behind).rgb(), behind.rgb());
        slider->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(slider->hasFocus());
        const QImage after = window.grab().toImage();
        // Only the top three rows are searched. The thumb's top edge lies at 8 - 4.8 = 3.2 within
        // the slider, so its white cannot be mistaken for the ring.
        const QColor ring = ViewFixtures::strongestAgainst(after, QRect(10, 10, 65, 3), behind);
        // The theme is restored before the contrast check because a failing QVERIFY2 returns at
        // once, which would leave the tested theme active for the tests that follow.
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
        QVERIFY2(ViewFixtures::contrastRatio(ring, behind) >= 3.0,
                 qPrintable(ring.name() + QStringLiteral(" on ") + behind.name()));
    }

    // The height stays 32 and the width does not go below 28. A symbol of 26 widens the frame to
    // 34, which is 8 more than the symbol, while 9 and 13 stay at 28.
    void iconButtonFrame_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<QSize>("frame");
        QTest::newRow("13") << 13.0 << QSize(28, 32);
        QTest::newRow("26") << 26.0 << QSize(34, 32);
        QTest::newRow("9") << 9.0 << QSize(28, 32);
    }

    void iconButtonFrame()
    {
        QFETCH(double, size);
        QFETCH(QSize, frame);
        PlayerIconButton button(QStringLiteral("shuffle"), size, &OrvantisTheme::mainText);
        QCOMPARE(button.size(), frame);
        // The minimum size equals the frame, so a layout cannot squeeze the button below it.
        QCOMPARE(button.minimumSize(), frame);
    }

    void iconButtonHoverColour()
    {
        OrvantisTheme::setActiveTheme(AppTheme::systemLight);
        PlayerIconButton button(QStringLiteral("shuffle"), 13, &OrvantisTheme::buttonActive);
        QCOMPARE(button.currentColor(), OrvantisTheme::buttonActive());
        // Enter and leave are sent straight to the button, which is never shown, so the result
        // does not depend on where the real pointer is.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&button, &enter);
        QCOMPARE(button.currentColor(), OrvantisTheme::highlightText());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        QCOMPARE(button.currentColor(), OrvantisTheme::buttonActive());
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
    }

    // The colour is read when painting: a theme change shows at the next paint.
    void iconButtonColourFollowsTheTheme()
    {
        // The button is given the colour function itself, not a colour, which is what lets it pick
        // up a later theme. A filled symbol is used because the comparison is exact, alpha
        // included, and needs at least one fully covered pixel; blended edge pixels would not
        // match.
        PlayerIconButton button(QStringLiteral("heart.fill"), 13, &OrvantisTheme::mainText);
        auto hasColour = [&](const QColor &c) {
            // Each call grabs anew and so makes the button paint again under the theme active at
            // that moment.
            const QImage image = button.grab().toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixelColor(x, y).rgba() == c.rgba())
                        return true;
            return false;
        };
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
        QVERIFY(hasColour(OrvantisTheme::mainText()));
        OrvantisTheme::setActiveTheme(AppTheme::systemLight);
        QVERIFY(hasColour(OrvantisTheme::mainText()));
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
    }

    // A click reports, but the checked state stays the owner's to set.
    void checkableButtonDoesNotFlipItself()
    {
        // A plain QAbstractButton toggles when clicked while checkable. Both directions are tried:
        // an unchecked button stays unchecked, and one checked by its owner stays checked, with
        // clicked emitted each time.
        PlayerIconButton button(QStringLiteral("shuffle"), 13, &OrvantisTheme::mainText);
        button.setCheckable(true);
        QSignalSpy clicks(&button, &QAbstractButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks.size(), 1);
        QVERIFY(!button.isChecked());
        button.setChecked(true);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks.size(), 2);
        QVERIFY(button.isChecked());
    }

    // A screen reader's activation is a click the owner acts on, for plain and
    // checkable buttons alike; it never flips the shown state by itself.
    void assistiveActivationIsAClick_data()
    {
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<int>("role");
        QTest::newRow("plain") << false << int(QAccessible::Button);
        QTest::newRow("checkable") << true << int(QAccessible::CheckBox);
    }

    void assistiveActivationIsAClick()
    {
        QFETCH(bool, checkable);
        QFETCH(int, role);
        PlayerIconButton button(QStringLiteral("repeat"), 13, &OrvantisTheme::mainText);
        button.setCheckable(checkable);
        button.setAccessibleName(QStringLiteral("Repeat"));
        QSignalSpy clicks(&button, &QAbstractButton::clicked);

        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&button);
        QVERIFY(accessible);
        QCOMPARE(int(accessible->role()), role);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Repeat"));
        QAccessibleActionInterface *actions = accessible->actionInterface();
        QVERIFY(actions);
        // Exactly one action is offered, so the first name is the activation itself and not, say,
        // a focus action.
        QCOMPARE(actions->actionNames().size(), 1);
        actions->doAction(actions->actionNames().constFirst());
        QCOMPARE(clicks.size(), 1);
        QVERIFY(!button.isChecked());
        QVERIFY(!accessible->state().checked);

        // QAbstractButton ignores setChecked(true) unless it is checkable, so only that row can
        // test it. The interface obtained earlier must report the new state, not the one it had
        // when it was queried.
        if (checkable) {
            button.setChecked(true);
            QVERIFY(accessible->state().checked);
        }
        button.setEnabled(false);
        // A disabled button must swallow the action, leaving the count at 1. constFirst() needs a
        // non-empty list, so this also relies on the action still being listed while the button is
        // disabled.
        actions->doAction(actions->actionNames().constFirst());
        QCOMPARE(clicks.size(), 1);
    }
};

// The QApplication has to exist before any widget is created. qExec returns the number of failed
// tests, so the process exits with 0 only when all pass.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    PlayerControlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_playercontrols.moc"
