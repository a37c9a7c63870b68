// The panel in a real browser (Debian's headless Chromium), against the real windows and a
// far end that takes bytes at the line's 960 a second. One browser serves every case.
#include <QDialog>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>

#include "face/panel_layout.h"
#include "panel/controls.h"
#include "run/operation_queue.h"
#include "storage/panel_state.h"
#include "ui/form1.h"
#include "web_rig.h"

using namespace telvis;
using test::PacedFarEnd;

namespace {

std::vector<int> From(const std::vector<PacedFarEnd::Byte>& bytes, size_t first) {
    std::vector<int> values;
    for (size_t i = first; i < bytes.size(); ++i) values.push_back(bytes[i].value);
    return values;
}

QString Quoted(const char* text) {
    return QStringLiteral("\"%1\"").arg(QLatin1String(text));
}

QString Quoted(const std::string& text) {
    return Quoted(text.c_str());
}

const face::LayoutPart* Part(const char* name) {
    for (auto parts : {face::PanelParts(), face::CalibrationParts()}) {
        for (const face::LayoutPart& part : parts) {
            if (std::string_view(part.name) == name) return &part;
        }
    }
    return nullptr;
}

// Where the test keeps its screenshots: TELVIS_WEB_SHOTS (docs/, to renew the README's), else
// beside the test.
QString Shot(const char* file) {
    const QByteArray dir = qgetenv("TELVIS_WEB_SHOTS");
    return (dir.isEmpty() ? QCoreApplication::applicationDirPath() : QString::fromLocal8Bit(dir)) +
           QLatin1Char('/') + QLatin1String(file);
}

}  // namespace

class BrowserPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::WebRig> rig;

    void Ok(const QString& command) {
        const QString answer = rig->Do(command);
        QVERIFY2(answer.startsWith(QLatin1String("ok")), qPrintable(command + ": " + answer));
    }

    // The page at the viewport "W H", the arrow `control` in sight.
    void ShowArrow(const QString& viewport, const QString& control) {
        Ok(QStringLiteral("viewport ") + viewport);
        const bool phone = viewport.section(QLatin1Char(' '), 0, 0).toInt() < 600;
        Ok(QStringLiteral("wait-js return document.body.classList.contains('narrow') === %1")
               .arg(phone ? "true" : "false"));
        Ok(QStringLiteral("js document.querySelector('[data-control=%1]')"
                          ".scrollIntoView({block: 'center'})")
               .arg(control));
    }

private slots:
    void initTestCase() {
        rig = std::make_unique<test::WebRig>();
        rig->WaitQuiet();  // the start-up transmission
    }

    void cleanupTestCase() { rig.reset(); }

    void pageNeedsTheToken() {
        // Without the token in the address, the page says what to open, and the panel gives it
        // nothing.
        Ok(QStringLiteral("get http://127.0.0.1:%1/").arg(rig->web().server().Port()));
        Ok(QStringLiteral("wait-js return document.body.dataset.link === 'token'"));
        QVERIFY(rig->Do(QStringLiteral("js return document.body.innerText"))
                    .contains(QLatin1String("needs its address with the token")));
        QCOMPARE(rig->Do(QStringLiteral("js return fetch('/layout.json').then(r => r.status)")),
                 QStringLiteral("ok 403"));
        QCOMPARE(rig->web().Viewers(), 0);
    }

    void clickReachesTheLineAndEveryViewer() {
        // Opened with the token in the fragment, the page keeps it for this tab, out of the
        // address and out of any cookie.
        Ok(QStringLiteral("open ") + rig->Url());
        QCOMPARE(rig->Do(QStringLiteral("js return document.cookie")), QStringLiteral("ok \"\""));
        QCOMPARE(rig->Do(QStringLiteral("js return location.hash + location.search")),
                 QStringLiteral("ok \"\""));
        // A request that does not show it is still refused.
        QCOMPARE(rig->Do(QStringLiteral("js return fetch('/layout.json').then(r => r.status)")),
                 QStringLiteral("ok 403"));

        const size_t before = rig->far().Bytes().size();
        Ok(QStringLiteral("click SYN"));
        QCOMPARE(From(rig->WaitBytes(before + 2), before), (std::vector<int>{code::SYNC_EXT, 78}));
        Ok(QStringLiteral("wait-status SYN ") + Quoted("  EXT"));
        QTRY_COMPARE(rig->program().form().Box(1)->text(), QStringLiteral("  EXT"));
        QCOMPARE(rig->program().panel().state.SYN_STATE, 2);
    }

    // A page of another port of the same host gets nothing of the token (a cookie would have
    // gone to it), and a reload of the panel's tab goes on working.
    void tokenStaysWithThePanelsTab() {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost));
        QByteArray heard;
        QObject::connect(&other, &QTcpServer::newConnection, [&] {
            QTcpSocket* s = other.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, [&heard, s] {
                heard += s->readAll();
                if (!heard.contains("\r\n\r\n")) return;
                s->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n"
                    "Connection: close\r\n\r\nhi");
                s->disconnectFromHost();
            });
        });
        Ok(QStringLiteral("get http://127.0.0.1:%1/").arg(other.serverPort()));
        QVERIFY(!heard.isEmpty());
        const QByteArray token = rig->Url().section(QLatin1String("#token="), 1).toLatin1();
        QVERIFY2(!heard.contains(token), heard.constData());
        QVERIFY(!heard.toLower().contains("cookie"));

        Ok(QStringLiteral("open ") + rig->Url());
        Ok(QStringLiteral("js window.before = true; location.reload()"));
        Ok(QStringLiteral("wait-js return !window.before && document.body.dataset.link === 'up'"));
        const size_t before = rig->far().Bytes().size();
        Ok(QStringLiteral("click CALIB"));
        QCOMPARE(From(rig->WaitBytes(before + 2), before).size(), 2u);
        Ok(QStringLiteral("click CALIB"));
        rig->WaitBytes(before + 4);
    }

    void secondPageSeesTheFirstPagesClick() {
        Ok(QStringLiteral("tab ") + rig->Url());
        Ok(QStringLiteral("switch 0"));
        Ok(QStringLiteral("click CALIB"));
        Ok(QStringLiteral("switch 1"));
        Ok(QStringLiteral("wait-status CALIB ") + Quoted(" ON"));
        Ok(QStringLiteral("close"));
    }

    // A pointer kept down on an arrow streams from about 0.4 s until its release (the tap of
    // its touch the first step), at a desk's size and a phone's; each arrow shows its level's
    // number as it goes.
    void heldArrowStreamsUntilItsRelease_data() {
        QTest::addColumn<QString>("viewport");
        QTest::addColumn<QString>("control");
        QTest::newRow("desk") << "1280 800"
                              << "GRAT_UP_COM";
        QTest::newRow("phone") << "390 844"
                               << "SHIFTDWN_COM";
    }

    void heldArrowStreamsUntilItsRelease() {
        QFETCH(QString, viewport);
        QFETCH(QString, control);
        ShowArrow(viewport, control);
        const Arrow arrow = Part(control.toLatin1().constData())->arrow;
        const size_t before = rig->WaitQuiet().size();
        const int level = *face::ArrowLevel(rig->program().panel(), arrow);
        const int delta = ArrowStepOf(arrow).delta;
        // The panel's hold loop runs our events, not our code: the release is sent from a
        // timer once about 0.3 s of the line has gone by (144 steps of prefix and value).
        rig->Send(QStringLiteral("press ") + control);
        rig->When([&] { return rig->far().Bytes().size() >= before + 288; },
                  [&] { rig->Send(QStringLiteral("release")); });
        QCOMPARE(rig->Answer(), QStringLiteral("ok"));
        QCOMPARE(rig->Answer(), QStringLiteral("ok"));
        const std::vector<int> sent = From(rig->WaitQuiet(), before);
        QVERIFY(sent.size() >= 288);
        QCOMPARE(sent.size() % 2, 0u);
        for (size_t i = 0; i < sent.size(); i += 2) {
            QCOMPARE(sent[i], int(ArrowStepOf(arrow).code));
            QCOMPARE(sent[i + 1], std::clamp(level + delta * (1 + int(i / 2)), 0, 255));
        }
        // The panel shows the level the instrument last received, and holds nothing more.
        QCOMPARE(*face::ArrowLevel(rig->program().panel(), arrow), sent.back());
        QVERIFY(!rig->program().panel().HELD_FLAG);
        Ok(QStringLiteral("wait-js return document.querySelector('[data-control=%1] .level')"
                          ".textContent === '%2'")
               .arg(control)
               .arg(sent.back()));
    }

    // A tap or a click on an arrow is one step: a whole pair (a cursor step one byte), and no
    // hold follows, at a desk's size and a phone's.
    void pointerTapMakesOneStep_data() {
        QTest::addColumn<QString>("viewport");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::newRow("phone phase") << "390 844"
                                     << "PHASE_CW_COM" << int(code::PHASE_PREFIX) << 2;
        QTest::newRow("phone down") << "390 844"
                                    << "SHIFTDWN_COM" << int(code::SHIFT_PREFIX) << 2;
        QTest::newRow("desk up") << "1280 800"
                                 << "GRAT_UP_COM" << int(code::GRAT_PREFIX) << 2;
        QTest::newRow("desk cursor") << "1280 800"
                                     << "CUR_LEFT_COM" << int(code::CURSOR_LEFT) << 1;
    }

    void pointerTapMakesOneStep() {
        QFETCH(QString, viewport);
        QFETCH(QString, control);
        QFETCH(int, first);
        QFETCH(int, count);
        ShowArrow(viewport, control);
        const Arrow arrow = Part(control.toLatin1().constData())->arrow;
        const std::optional<int> level = face::ArrowLevel(rig->program().panel(), arrow);
        const size_t before = rig->WaitQuiet().size();
        Ok(QStringLiteral("click ") + control);
        // Longer than the page's wait for a hold: one would have begun.
        const auto sent = From(rig->WaitQuiet(std::chrono::milliseconds(800)), before);
        QCOMPARE(int(sent.size()), count);
        QCOMPARE(sent[0], first);
        QVERIFY(!rig->program().panel().HELD_FLAG);
        if (!level) return;  // a cursor step has no level
        QCOMPARE(sent[1], std::clamp(*level + ArrowStepOf(arrow).delta, 0, 255));
        Ok(QStringLiteral("wait-js return document.querySelector('[data-control=%1] .level')"
                          ".textContent === '%2'")
               .arg(control)
               .arg(sent[1]));
    }

    // What a phone shows no tooltip for is in sight: the instrument's name in the title and
    // the header, the gains' numbers ("not set" for a gain nobody set), which memories are
    // empty in RECALL, and the device behind each port in PORT. The page has its icon.
    void pageShowsNameLevelsMemoriesAndDevices() {
        rig->program().queue().SetName("Bench 2");
        Ok(
            QStringLiteral("wait-js return document.title === 'Brennic Telvis - Bench 2' && "
                           "document.querySelector('#menus .instrument').textContent === "
                           "'Bench 2'"));
        const std::optional<int> gain =
            face::ArrowLevel(rig->program().panel(), Arrow::LEFT_AUD_DWN);
        QCOMPARE(rig->Do(QStringLiteral("js return document.querySelector("
                                        "'[data-control=LEFT_AUD_DWN] .level').textContent")),
                 QStringLiteral("ok \"%1\"")
                     .arg(gain ? QString::number(*gain) : QStringLiteral("not set")));
        const auto note = [&](const char* item) {
            return rig->Do(
                QStringLiteral("js return document.querySelector('[data-menu=%1] > .note')"
                               "?.textContent")
                    .arg(QLatin1String(item)));
        };
        QCOMPARE(note("COM1COM"),
                 QStringLiteral("ok \"%1\"")
                     .arg(QString::fromStdString(rig->program().queue().DeviceOf(1))));
        QVERIFY(!rig->program().queue().DeviceOf(1).empty());
        const std::vector<int>& memories = rig->program().queue().View().memories;
        const bool saved = std::find(memories.begin(), memories.end(), 6) != memories.end();
        QCOMPARE(note("RCL6"), saved ? QStringLiteral("ok \"\"") : QStringLiteral("ok \"empty\""));
        Ok(QStringLiteral("js document.querySelector('[data-menu=SAV6]').click()"));
        Ok(
            QStringLiteral("wait-js return document.querySelector('[data-menu=RCL6] > .note')"
                           ".textContent === ''"));
        QCOMPARE(
            rig->Do(QStringLiteral("js return fetch(document.querySelector('link[rel=icon]').href)"
                                   ".then(r => r.status + ' ' + r.headers.get('Content-Type'))")),
            QStringLiteral("ok \"200 image/svg+xml\""));
        rig->program().queue().SetName("");
        Ok(
            QStringLiteral("wait-js return document.title === 'Brennic Telvis' && "
                           "document.querySelector('#menus .instrument').hidden"));
    }

    // The window's keys on a focused control: a key's press on an arrow makes one step (Space,
    // Enter, or the cursor key of its direction; a cursor step is one byte), and no hold
    // follows its release; another cursor key does nothing; Space and Enter click a button.
    void keyPressMakesOneStep_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("first");  // the first byte, -1 for any
        QTest::addColumn<int>("count");
        QTest::newRow("space up") << "GRAT_UP_COM"
                                  << "space" << int(code::GRAT_PREFIX) << 2;
        QTest::newRow("cursor down") << "GRAT_DWN_COM"
                                     << "down" << int(code::GRAT_PREFIX) << 2;
        QTest::newRow("enter phase") << "PHASE_CCW_COM"
                                     << "enter" << int(code::PHASE_PREFIX) << 2;
        QTest::newRow("cursor right") << "CUR_RIGHT_COM"
                                      << "right" << int(code::CURSOR_RIGHT) << 1;
        QTest::newRow("cross key") << "GRAT_UP_COM"
                                   << "left" << -1 << 0;
        QTest::newRow("enter button") << "CALIB"
                                      << "enter" << -1 << 2;
        QTest::newRow("space button") << "CALIB"
                                      << "space" << -1 << 2;
    }

    void keyPressMakesOneStep() {
        QFETCH(QString, control);
        QFETCH(QString, key);
        QFETCH(int, first);
        QFETCH(int, count);
        Ok(QStringLiteral("js document.querySelector('[data-control=%1]').focus()").arg(control));
        const size_t before = rig->WaitQuiet().size();
        Ok(QStringLiteral("key ") + key);
        // Longer than the page's wait for a key's repeat: a hold would have begun.
        const auto sent = From(rig->WaitQuiet(std::chrono::milliseconds(800)), before);
        QCOMPARE(int(sent.size()), count);
        if (first >= 0) QCOMPARE(sent[0], first);
        QVERIFY(!rig->program().panel().HELD_FLAG);
    }

    // A step key kept down streams from its first repeat (or half a second), and its release
    // ends the hold; meanwhile the page keeps the arrow's level and description current.
    void heldKeyStreamsAndStops() {
        const int level = rig->program().panel().state.SHIFT_LEVEL;
        QVERIFY(level < 200);
        Ok(QStringLiteral("js document.querySelector('[data-control=SHIFTUP_COM]').focus()"));
        const size_t before = rig->WaitQuiet().size();
        rig->Send(QStringLiteral("keydown space"));
        // The key goes up only once the page has shown the level 10 steps on: a page that showed
        // no level during a hold would never let go of it (and the test fails at the bound).
        rig->When([&] { return rig->far().Bytes().size() >= before + 40; },
                  [&] {
                      rig->Send(QStringLiteral("wait-js return +document.querySelector("
                                               "'[data-control=SHIFTUP_COM]').dataset.level >= %1")
                                    .arg(level + 10));
                      rig->Send(QStringLiteral("keyup space"));
                  });
        for (int answer = 0; answer < 3; ++answer) QCOMPARE(rig->Answer(), QStringLiteral("ok"));
        const std::vector<int> sent = From(rig->WaitQuiet(), before);
        QVERIFY(sent.size() >= 40);
        QCOMPARE(sent.size() % 2, 0u);
        for (size_t i = 0; i < sent.size(); i += 2) {
            QCOMPARE(sent[i], int(code::SHIFT_PREFIX));
            QCOMPARE(sent[i + 1], std::min(255, level + 1 + int(i / 2)));
        }
        QVERIFY(!rig->program().panel().HELD_FLAG);
        QCOMPARE(rig->WaitQuiet(std::chrono::milliseconds(300)).size(), before + sent.size());
        const face::AccessibleText& about = *face::AccessibleTextOf("SHIFTUP_COM");
        Ok(QStringLiteral("wait-js return document.querySelector('[data-control=SHIFTUP_COM]')"
                          ".getAttribute('aria-description') === ") +
           Quoted(face::LevelDescription(about, sent.back())));
    }

    // What assistive technology reads from the page is the window's table: each name as the
    // browser computes it, each arrow's level description; a status box is named by its control
    // and text, and gives scripts its trimmed text in data-status-text.
    void accessibleNamesAreTheWindows() {
        Ok(QStringLiteral("js document.querySelector('[data-menu=CALIBRATE]').click()"));
        for (const face::AccessibleText& about : face::AccessibleTexts()) {
            const face::LayoutPart* part = Part(about.part);
            QVERIFY2(part, about.part);
            std::string name = about.name;
            if (part->kind == face::PartKind::Box) {
                const QString text = rig->program().form().Box(part->box)->text();
                name = face::BoxAccessibleName(about, text.toStdString());
                QCOMPARE(rig->Do(QStringLiteral("js return document.querySelector("
                                                "'[data-box=%1]').dataset.statusText")
                                     .arg(QLatin1String(about.part))),
                         QStringLiteral("ok \"%1\"").arg(text.trimmed()));
            }
            QCOMPARE(rig->Do(QStringLiteral("name ") + QLatin1String(about.part)),
                     QStringLiteral("ok ") + Quoted(name));
            if (about.level) {
                const auto level = face::ArrowLevel(rig->program().panel(), part->arrow);
                QCOMPARE(rig->Do(QStringLiteral("js return document.querySelector("
                                                "'[data-control=%1]').getAttribute("
                                                "'aria-description')")
                                     .arg(QLatin1String(about.part))),
                         QStringLiteral("ok ") + Quoted(face::LevelDescription(about, level)));
            }
        }
        Ok(QStringLiteral("key escape"));
        Ok(QStringLiteral("wait-js return document.getElementById('calibration').hidden"));
    }

    // At a phone's size the frames stand in a column, every button and arrow within the page's
    // width and 44 px or more; the help sheet fits the screen and closes by its control, by
    // Escape and by HELP again, its text scrolling inside it. At a desk's, the window's layout.
    // Both are photographed.
    void phoneSizeLayout() {
        Ok(QStringLiteral("viewport 390 844"));
        Ok(QStringLiteral("wait-js return document.body.classList.contains('narrow')"));
        int targets = 0;
        for (const face::LayoutPart& part : face::PanelParts()) {
            targets += part.kind == face::PartKind::Button || part.kind == face::PartKind::Arrow;
        }
        const QString small = QStringLiteral(
            "return [...document.querySelectorAll('#panel button')].filter(e => {"
            "const r = e.getBoundingClientRect(); return r.left < 0 || r.right > innerWidth || "
            "r.width < 44 || r.height < 44; }).map(e => e.dataset.control)");
        QCOMPARE(rig->Do(QStringLiteral("js ") + small), QStringLiteral("ok []"));
        QCOMPARE(rig->Do(QStringLiteral("js return document.querySelectorAll('#panel button')"
                                        ".length")),
                 QStringLiteral("ok %1").arg(targets));
        // Scrolled to the end, the menu button is still at the top, within reach.
        Ok(QStringLiteral("js scrollTo(0, document.documentElement.scrollHeight)"));
        QCOMPARE(
            rig->Do(QStringLiteral("js const b = document.getElementById('menu-button')"
                                   ".getBoundingClientRect(); return scrollY > 0 && b.top === 0 && "
                                   "document.elementFromPoint(b.left + 10, b.top + 10).closest("
                                   "'#menu-button') !== null")),
            QStringLiteral("ok true"));
        Ok(QStringLiteral("js scrollTo(0, 0)"));
        Ok(QStringLiteral("shot ") + Shot("web-panel-phone.png"));

        const QString menu = QStringLiteral(
            "js document.getElementById('menu-button').click(); "
            "document.querySelector('[data-menu=HELP_FILE]').click()");
        const QString shown = QStringLiteral(
            "wait-js const s = document.getElementById('help'); const r = "
            "s.getBoundingClientRect();"
            "const c = s.querySelector('.close').getBoundingClientRect();"
            "return !s.hidden && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && "
            "r.bottom <= innerHeight && c.right <= innerWidth && c.width >= 44 && "
            "document.getElementById('help-text').scrollHeight > "
            "document.getElementById('help-text').clientHeight");
        const QString gone =
            QStringLiteral("wait-js return document.getElementById('help').hidden");
        Ok(menu);
        Ok(shown);
        Ok(QStringLiteral("js document.querySelector('#help .close').click()"));
        Ok(gone);
        Ok(menu);
        Ok(shown);
        Ok(QStringLiteral("key escape"));
        Ok(gone);
        Ok(menu);
        Ok(shown);
        Ok(menu);
        Ok(gone);

        Ok(QStringLiteral("viewport 1280 800"));
        Ok(QStringLiteral("wait-js return !document.body.classList.contains('narrow')"));
        Ok(QStringLiteral("shot ") + Shot("web-panel.png"));
    }

    void closingThePageMidHoldEndsTheHold() {
        Ok(QStringLiteral("tab ") + rig->Url());
        rig->WaitQuiet();
        const size_t before = rig->far().Bytes().size();
        rig->Send(QStringLiteral("press SHIFTUP_COM"));
        rig->When([&] { return rig->far().Bytes().size() >= before + 40; },
                  [&] { rig->Send(QStringLiteral("close")); });  // the tab goes, its socket too
        QCOMPARE(rig->Answer(), QStringLiteral("ok"));
        QCOMPARE(rig->Answer(), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(!rig->program().panel().HELD_FLAG, 10000);
        const size_t ended = rig->WaitQuiet().size();
        QCOMPARE(rig->WaitQuiet(std::chrono::milliseconds(300)).size(), ended);
    }

    void failureReportShowsOnThePage() {
        Ok(QStringLiteral("js document.querySelector('[data-menu=COM2COM]').click()"));
        QTRY_COMPARE(rig->program().panel().state.PORT_NUMBER, 2);
        Ok(QStringLiteral("click SYN"));
        QTRY_VERIFY(!rig->messages.empty());
        const QString title = rig->messages.back().first;
        Ok(QStringLiteral(
            "wait-js return document.querySelector('#messages .title')?.textContent"));
        QCOMPARE(rig->Do(QStringLiteral(
                     "js return document.querySelector('#messages .title').textContent")),
                 QStringLiteral("ok \"%1\"").arg(title));
        // It names the ways to choose a device there are, not the window's dialog alone.
        const QString said =
            rig->Do(QStringLiteral("js return document.querySelector('#messages .message')"
                                   ".textContent"));
        QVERIFY2(said.contains(QLatin1String("on the panel's computer: in its window's OPTIONS > "
                                             "SERIAL DEVICES..., with COMn=DEVICE in its ports "
                                             "file")),
                 qPrintable(said));
        QVERIFY2(!said.contains(QLatin1String("in OPTIONS > SERIAL")), qPrintable(said));
        // Its title is in sight, not under the menu bar.
        QCOMPARE(rig->Do(QStringLiteral(
                     "js const t = document.querySelector('#messages .title')"
                     ".getBoundingClientRect(); return t.top >= document.getElementById("
                     "'menus').getBoundingClientRect().bottom && document.elementFromPoint("
                     "t.left + 5, t.top + 5).closest('#messages .title') !== null")),
                 QStringLiteral("ok true"));
        Ok(QStringLiteral("js document.querySelector('[data-menu=COM1COM]').click()"));
        QTRY_COMPARE(rig->program().panel().state.PORT_NUMBER, 1);
    }

    // A box of the operator's that holds the queue holds no page for ever: the page's click,
    // waiting on it, is told that the panel waits for the operator, and never runs.
    void aPageWaitingOnTheOperatorIsToldSo() {
        auto& queue = rig->program().queue();
        queue.SetOperatorWait(std::chrono::milliseconds(200));
        const size_t before = rig->WaitQuiet().size();
        QString shown;
        queue.EnqueueCall(telvis::Origin::Window, [&](telvis::Panel&) {
            QDialog box(&rig->program().form());  // as a failure box left unanswered
            box.setModal(true);
            QTimer::singleShot(0, &box, [&] {
                const QString find = QStringLiteral(
                    "return [...document.querySelectorAll('#messages .text')]"
                    ".map(e => e.textContent).find(t => t.includes('waiting'))");
                const QString clicked = rig->Do(QStringLiteral("click SYN"));
                rig->Do(QStringLiteral("wait-js ") + find);
                shown = rig->Do(QStringLiteral("js ") + find);
                box.reject();
                QVERIFY2(clicked.startsWith(QLatin1String("ok")), qPrintable(clicked));
            });
            box.exec();
        });
        queue.RunWaiting();
        queue.SetOperatorWait(telvis::ui::OperationQueue::kOperatorWait);
        QCOMPARE(shown, QStringLiteral("ok \"the panel is waiting for the operator\""));
        QCOMPARE(rig->WaitQuiet().size(), before);  // the click never ran
    }
};

QTEST_MAIN(BrowserPanelTest)
#include "browser_panel_test.moc"
