// The real client binary on the real fixed ports, against the simulator: automatic login from
// the saved settings and password, heartbeats on a shortened timer, a notice, and the logout
// when the client is told to end. Runs alone (the ports are the field's).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>
#include <filesystem>

#include "core/settings_record.h"
#include "platform/secret_store.h"
#include "platform/text_codec.h"
#include "support/gateway_sim.h"
#include "support/temp_dir.h"

using namespace tolm3;
using namespace tolm3::test;
using namespace std::chrono_literals;

class TestEndToEnd final : public QObject {
  Q_OBJECT

 private slots:
  void loginHeartbeatNoticeAndLogoutOnTheFixedPorts() {
    GatewaySimOptions options;
    options.login_port = 3333;
    options.heartbeat_port = 3335;
    options.web_port = 8800;
    options.http_port = 80;
    GatewaySim sim(options);
    if (!sim.Start()) {
      if (::geteuid() != 0 && std::getenv("TOLM3_ALLOW_SKIP_ROOT_TESTS")) {
        QSKIP("the fixed ports (80 among them) need root");
      }
      QFAIL(("the simulator cannot take the fixed ports: " + sim.error()).c_str());
    }

    TempDir dir;
    for (const char* sub : {"home", "cache", "config", "data", "runtime"}) {
      std::filesystem::create_directories(dir / sub);
    }
    ::chmod((dir / "runtime").c_str(), 0700);

    // The settings of an earlier run: the password in the secret store, the rest in auth.dat.
    const std::string settings_path = dir / "cache/tolm3/auth.dat";
    std::unique_ptr<SecretStore> secrets = MakeSecretStore();
    const SettingsStorage storage{settings_path, secrets.get(), settings_path};
    {
      SettingsRecord record;
      SettingsImage image{};
      SetText(image.username, "student");
      SetText(image.password, "123456");
      SetText(image.server, "127.0.0.1");
      image.save_password = 1;
      image.auto_connect = 1;
      record.Replace(image);
      SaveSettings(record, storage);
    }
    QVERIFY2(secrets->Lookup(settings_path) == std::optional<std::string>("123456"),
             "no secret service: run under scripts/test-session.sh");

    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TOLM3_TIMER1_MS", "300");
    env.remove("TOLM3_TEST_PORTS");
    env.insert("HOME", QString::fromStdString(dir / "home"));
    env.insert("XDG_CACHE_HOME", QString::fromStdString(dir / "cache"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir / "config"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(dir / "data"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir / "runtime"));
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start(TOLM3_CLIENT_BINARY, {});
    QVERIFY(client.waitForStarted(10000));
    auto stop_client = qScopeGuard([&] {
      if (client.state() != QProcess::NotRunning) {
        client.kill();
        client.waitForFinished(5000);
      }
      secrets->Remove(settings_path);
    });

    // Automatic login with the saved password.
    const auto logins = sim.WaitForRecords("login", 1, 20s);
    QCOMPARE(logins.size(), size_t{1});
    QCOMPARE(logins[0].Get("username"), std::string("student"));
    QCOMPARE(logins[0].Get("password"), std::string("123456"));
    QCOMPARE(logins[0].Get("n"), std::string("20"));
    const long long uid = logins[0].GetInt("uid");
    QVERIFY(uid >= 0);

    // Heartbeats on the shortened timer, carrying the session's uid.
    auto beats = sim.WaitForRecords("heartbeat", 2, 10s);
    QVERIFY(beats.size() >= 2);
    QCOMPARE(beats[0].GetInt("uid"), uid);
    QCOMPARE(beats[0].GetInt("length"), 8LL);

    // A notice that informs without ending the session: the client takes it on its port and
    // keeps the session (the heartbeats go on).
    QVERIFY(sim.SendNotice("1&" + Gbk("欢迎使用校园网"), 10333));
    const auto notices = sim.WaitForRecords("notice", 1, 5s);
    QCOMPARE(notices.size(), size_t{1});
    QVERIFY(!notices[0].Has("error"));
    const size_t before = sim.Records("heartbeat").size();
    QVERIFY(sim.WaitForRecords("heartbeat", before + 2, 10s).size() >= before + 2);
    QVERIFY(client.state() == QProcess::Running);

    // Told to end (as by the desktop session): the session is logged out on the way.
    QVERIFY(::kill(static_cast<pid_t>(client.processId()), SIGTERM) == 0);
    QVERIFY(client.waitForFinished(20000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    const auto logouts = sim.WaitForRecords("logout", 1, 5s);
    QCOMPARE(logouts.size(), size_t{1});
    QCOMPARE(logouts[0].GetInt("uid"), uid);
    QCOMPARE(logouts[0].Get("result"), std::string("logout_ok"));
  }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "e2e_test.moc"
