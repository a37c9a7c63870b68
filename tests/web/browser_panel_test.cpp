// The panel in a real browser (Debian's headless Chromium), against the real windows and a
// far end that takes bytes at the line's 960 a second. One browser serves every case.
#include <QDialog>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "panel/panel_state.h"
#include "ui/form1.h"
#include "ui/operation_queue.h"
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

}  // namespace

class BrowserPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::WebRig> rig;

    void Ok(const QString& command) {
        const QString answer = rig->Do(command);
        QVERIFY2(answer.startsWith(QLatin1String("ok")), qPrintable(command + ": " + answer));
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

    void heldArrowStreamsUntilItsRelease() {
        rig->WaitQuiet();
        const size_t before = rig->far().Bytes().size();
        const int level = rig->program().panel().state.GRAT_LEVEL;
        // The panel's hold loop runs our events, not our code: the release is sent from a
        // timer once about 0.3 s of the line has gone by (144 steps of prefix and value).
        rig->Send(QStringLiteral("press GRAT_UP_COM"));
        rig->When([&] { return rig->far().Bytes().size() >= before + 288; },
                  [&] { rig->Send(QStringLiteral("release")); });
        QCOMPARE(rig->Answer(), QStringLiteral("ok"));
        QCOMPARE(rig->Answer(), QStringLiteral("ok"));
        const std::vector<int> sent = From(rig->WaitQuiet(), before);
        QVERIFY(sent.size() >= 288);
        QCOMPARE(sent.size() % 2, 0u);
        for (size_t i = 0; i < sent.size(); i += 2) {
            QCOMPARE(sent[i], int(code::GRAT_PREFIX));
            QCOMPARE(sent[i + 1], std::min(255, level + 1 + int(i / 2)));
        }
        // The panel shows the level the instrument last received, and holds nothing more.
        QCOMPARE(int(rig->program().panel().state.GRAT_LEVEL), sent.back());
        QVERIFY(!rig->program().panel().HELD_FLAG);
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
        queue.SetOperatorWait(telvis::ui::OperationQueue::kOperatorWait);
        QCOMPARE(shown, QStringLiteral("ok \"the panel is waiting for the operator\""));
        QCOMPARE(rig->WaitQuiet().size(), before);  // the click never ran
    }
};

QTEST_MAIN(BrowserPanelTest)
#include "browser_panel_test.moc"
