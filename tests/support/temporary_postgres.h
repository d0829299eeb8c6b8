#pragma once

// A PostgreSQL 15 cluster of the test's own: made in a temporary folder, listening on a
// free loopback port, stopped and removed with this object or with the test process. PostgreSQL refuses to run
// as root, so under root it runs as nobody.

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>

#include <csignal>

#include <pwd.h>
#include <unistd.h>

#include "support/loopback_port.h"

class TemporaryPostgres {
public:
    static constexpr const char *user = "quennel";
    static constexpr const char *password = "test-only-password";

    TemporaryPostgres()
    {
        if (!dir_.isValid()) {
            fail(QStringLiteral("no temporary folder"));
            return;
        }
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody) {
                fail(QStringLiteral("no user nobody to run PostgreSQL as"));
                return;
            }
            owner_ = {nobody->pw_uid, nobody->pw_gid};
            // Its own folder only: the test's other files stay the test's.
            if (!handOver(dir_.path())) {
                fail(QStringLiteral("cannot hand %1 to nobody").arg(dir_.path()));
                return;
            }
            prefix_ = {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(owner_->first),
                       QStringLiteral("--regid=%1").arg(owner_->second),
                       QStringLiteral("--clear-groups"), QStringLiteral("--")};
        }
        const QString passwordFile = dir_.filePath(QStringLiteral("password"));
        if (!writeAs(passwordFile, password)) {
            fail(QStringLiteral("cannot write %1").arg(passwordFile));
            return;
        }
        if (!pg(QStringLiteral("initdb"), {QStringLiteral("-D"), data(), QStringLiteral("-U"), QLatin1String(user),
                                           QStringLiteral("--pwfile"), passwordFile, QStringLiteral("-E"), QStringLiteral("UTF8"),
                                           QStringLiteral("--no-locale"), QStringLiteral("--auth-host=scram-sha-256"),
                                           QStringLiteral("--auth-local=trust"), QStringLiteral("--no-sync")}))
            return;
        // A port found free may be taken before the server binds it: another try then.
        for (int attempt = 0; attempt < 5 && !isRunning(); ++attempt) {
            port_ = freeLoopbackPort();
            if (port_ == 0) {
                fail(QStringLiteral("no free port"));
                return;
            }
            start();
        }
    }

    // Stops the cluster, as a database server going away under its clients.
    bool stop()
    {
        if (server_.state() == QProcess::NotRunning)
            return true;
        // SIGINT: a fast shutdown, which does not wait for the clients to leave.
        ::kill(pid_t(server_.processId()), SIGINT);
        return server_.waitForFinished(30000);
    }

    // Starts it again on its port. The server runs as this process's child, and ends
    // with it even when the test is killed.
    bool start()
    {
        if (isRunning())
            return true;
        server_.setStandardOutputFile(dir_.filePath(QStringLiteral("log")), QIODevice::Append);
        server_.setStandardErrorFile(dir_.filePath(QStringLiteral("log")), QIODevice::Append);
        const QStringList command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--pdeathsig"), QStringLiteral("INT")}
            + (prefix_.isEmpty() ? QStringList{QStringLiteral("--")} : prefix_.mid(1))
            + QStringList{QStringLiteral("/usr/lib/postgresql/15/bin/postgres"), QStringLiteral("-D"), data(), QStringLiteral("-p"),
                          QString::number(port_), QStringLiteral("-k"), dir_.path(), QStringLiteral("-c"),
                          QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"), QStringLiteral("fsync=off"),
                          QStringLiteral("-c"), QStringLiteral("synchronous_commit=off"), QStringLiteral("-c"),
                          QStringLiteral("full_page_writes=off")};
        server_.start(command.first(), command.mid(1));
        if (!server_.waitForStarted())
            return false;
        for (QDeadlineTimer deadline(60000); !deadline.hasExpired() && server_.state() == QProcess::Running;) {
            QProcess ready;
            ready.start(QStringLiteral("/usr/lib/postgresql/15/bin/pg_isready"),
                        {QStringLiteral("-q"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port_)});
            if (ready.waitForFinished(10000) && ready.exitStatus() == QProcess::NormalExit && ready.exitCode() == 0) {
                error_.clear();
                return true;
            }
            server_.waitForFinished(100);
        }
        QFile log(dir_.filePath(QStringLiteral("log")));
        error_ = QStringLiteral("postgres did not start: ")
            + QString::fromLocal8Bit(log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray());
        stop();
        return false;
    }

    ~TemporaryPostgres() { stop(); }

    TemporaryPostgres(const TemporaryPostgres &) = delete;
    TemporaryPostgres &operator=(const TemporaryPostgres &) = delete;

    bool isRunning() const { return server_.state() == QProcess::Running; }
    QString error() const { return error_; }
    quint16 port() const { return port_; }

    // The address of the database, without its password.
    QString url(const QString &database) const
    {
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(QLatin1String(user)).arg(port_).arg(database);
    }

    // Runs the statements on the database, each on its own, with the cluster's owner.
    bool exec(const QString &database, const QStringList &statements)
    {
        bool done = false;
        withConnection(database, [&](QSqlDatabase &db) {
            done = db.open();
            if (!done)
                error_ = db.lastError().text();
            QSqlQuery query(db);
            for (const QString &statement : statements) {
                if (done && !query.exec(statement)) {
                    error_ = statement + QStringLiteral(": ") + query.lastError().text();
                    done = false;
                }
            }
        });
        return done;
    }

    // The first column of the statement's first row.
    std::optional<QVariant> value(const QString &database, const QString &statement)
    {
        std::optional<QVariant> found;
        withConnection(database, [&](QSqlDatabase &db) {
            QSqlQuery query(db);
            if (db.open() && query.exec(statement) && query.next())
                found = query.value(0);
            else
                error_ = statement + QStringLiteral(": ") + query.lastError().text();
        });
        return found;
    }

    // A database of its own for one test; gives its name.
    std::optional<QString> createDatabase()
    {
        const QString name = QStringLiteral("test_%1").arg(++databases_);
        if (!exec(QStringLiteral("postgres"), {QStringLiteral("CREATE DATABASE %1").arg(name)}))
            return std::nullopt;
        return name;
    }

private:
    // A connection of its own as the cluster's owner, removed once use is done with it.
    template<class Use>
    void withConnection(const QString &database, Use use)
    {
        const QString connection = QStringLiteral("temporary-postgres-%1").arg(++connections_);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(port_);
            db.setUserName(QLatin1String(user));
            db.setPassword(QLatin1String(password));
            db.setDatabaseName(database);
            use(db);
        }
        QSqlDatabase::removeDatabase(connection);
    }

    QString data() const { return dir_.filePath(QStringLiteral("data")); }

    void fail(const QString &error) { error_ = error; }

    bool pg(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(dir_.path());
        const QStringList command = prefix_ + QStringList{QStringLiteral("/usr/lib/postgresql/15/bin/") + program} + arguments;
        process.start(command.first(), command.mid(1));
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            error_ = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
            return false;
        }
        return true;
    }

    bool writeAs(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        return handOver(path);
    }

    // The file or folder given to the user PostgreSQL runs as, when that is another.
    bool handOver(const QString &path) const
    {
        return !owner_ || ::chown(QFile::encodeName(path).constData(), owner_->first, owner_->second) == 0;
    }

    QTemporaryDir dir_;
    QStringList prefix_;
    std::optional<std::pair<uid_t, gid_t>> owner_;
    quint16 port_ = 0;
    QProcess server_;
    QString error_ = QStringLiteral("not started");
    int connections_ = 0;
    int databases_ = 0;
};
