/*
 * Builds a throwaway nginx setup in a temporary folder and runs it as a child process. start()
 * makes the folders and a self-signed certificate, rewrites the shipped site text, writes it
 * beside a small main configuration and waits until the HTTPS port accepts connections; a failed
 * step ends it with false. The ports and the certificate are set only by start(), while the asset
 * folder's path is fixed from construction, so instances can be given it beforehand. stop() or the
 * destructor ends the process.
 */
#pragma once

// nginx on loopback with the exchange's site configuration as the repository ships it;
// only its instances, ports, certificate and cache folders are replaced by the test's.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "support/loopback_port.h"

class NginxFront {
public:
    // Runs before the members are destroyed, so nginx has ended by the time dir_ removes the
    // folder it works in.
    ~NginxFront() { stop(); }

    // In front of these instances ("127.0.0.1:PORT"); false, with a warning, when the
    // site could not be set up as shipped.
    bool start(const QStringList &instances)
    {
        if (!dir_.isValid())
            return false;
        // Workers run as nobody when the test runs as root: they write the cache and temporary files.
        QFile::setPermissions(dir_.path(), QFileDevice::Permissions(0x7777));
        // The hex digits stand for owner, user, group and others, so 0x7777 is full access for all
        // four. It is set after mkdir because the umask may have narrowed the new folder.
        for (const char *sub : {"cache", "temp"}) {
            QDir(dir_.path()).mkdir(QLatin1String(sub));
            QFile::setPermissions(path(QLatin1String(sub)), QFileDevice::Permissions(0x7777));
        }
        // The instances write the asset files, the workers only read them.
        QDir(dir_.path()).mkdir(QStringLiteral("asset-files"));
        // 0x7755 leaves group and others with read and enter only, which is what a worker running
        // as nobody gets.
        QFile::setPermissions(assetFiles(), QFileDevice::Permissions(0x7755));
        QProcess openssl;
        openssl.setStandardOutputFile(QProcess::nullDevice());
        openssl.setStandardErrorFile(QProcess::nullDevice());
        // The key has no passphrase (-nodes), as nginx could not ask for one here. The address is
        // also a subjectAltName, since clients check an IP host against that entry.
        openssl.start(QStringLiteral("openssl"),
                              {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                               QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                               QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                               QStringLiteral("-keyout"), path(QStringLiteral("key.pem")), QStringLiteral("-out"),
                               path(QStringLiteral("cert.pem"))});
        // Also false when openssl could not be started at all, so a machine without it ends here.
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
            return warn("openssl could not make a certificate");
        const auto certificates = QSslCertificate::fromPath(path(QStringLiteral("cert.pem")));
        if (certificates.isEmpty())
            return warn("no certificate");
        certificate_ = certificates.first();

        // NGINX_SITE comes from the build and must expand to a string literal.
        QFile shipped(QStringLiteral(NGINX_SITE));
        if (!shipped.open(QIODevice::ReadOnly))
            return warn("the site configuration is missing");
        QString site = QString::fromUtf8(shipped.readAll());
        httpPort_ = freeLoopbackPort();
        httpsPort_ = freeLoopbackPort();
        // Matches the first unbroken run of server lines, each with its leading newline. A
        // repeated group keeps its last match, so captured(2) holds the options of the last line
        // in the run.
        static const QRegularExpression upstreamServers(QStringLiteral("(\\n\\s*server 127\\.0\\.0\\.1:\\d+ ([^;]*);)+"));
        const auto servers = upstreamServers.match(site);
        if (!servers.hasMatch())
            return warn("no upstream servers in the site");
        QString ours;
        for (const QString &instance : instances)
            ours += QStringLiteral("\n    server %1 %2;").arg(instance, servers.captured(2));
        site.replace(servers.capturedStart(), servers.capturedLength(), ours);
        const std::pair<QString, QString> replacements[] = {
            {QStringLiteral("    listen 80;\n"), QStringLiteral("    listen 127.0.0.1:%1;\n").arg(httpPort_)},
            {QStringLiteral("    listen [::]:80;\n"), QString()},
            {QStringLiteral("    listen 443 ssl http2;\n"), QStringLiteral("    listen 127.0.0.1:%1 ssl http2;\n").arg(httpsPort_)},
            {QStringLiteral("    listen [::]:443 ssl http2;\n"), QString()},
            {QStringLiteral("/etc/letsencrypt/live/decks.example.org/fullchain.pem"), path(QStringLiteral("cert.pem"))},
            {QStringLiteral("/etc/letsencrypt/live/decks.example.org/privkey.pem"), path(QStringLiteral("key.pem"))},
            {QStringLiteral("/var/cache/nginx/quennel-exchange"), path(QStringLiteral("cache"))},
            {QStringLiteral("/var/cache/quennel-exchange/asset-files"), assetFiles()},
        };
        // Every text must occur exactly, spaces included, or the start fails: a reworded site
        // would otherwise keep a system port or path unnoticed. All occurrences are replaced, and
        // the IPv6 listeners vanish, leaving loopback IPv4 only.
        for (const auto &[from, to] : replacements) {
            if (!site.contains(from))
                return warn(qPrintable(QStringLiteral("the site has no \"%1\"").arg(from.trimmed())));
            site.replace(from, to);
        }
        const QString temp = path(QStringLiteral("temp"));
        // The user line is written only under root, since only a root master can switch its
        // workers' user. The temporary paths replace nginx's built-in ones, which an ordinary user
        // may be unable to write.
        const QString main = QStringLiteral(
                                 "worker_processes 1;\n%1"
                                 "error_log %2/error.log;\npid %2/nginx.pid;\n"
                                 "events { worker_connections 1024; }\n"
                                 "http {\n  access_log off;\n"
                                 "  client_body_temp_path %3/body;\n  proxy_temp_path %3/proxy;\n"
                                 "  fastcgi_temp_path %3/fastcgi;\n  uwsgi_temp_path %3/uwsgi;\n  scgi_temp_path %3/scgi;\n"
                                 "  include %2/site.conf;\n}\n")
                                 .arg(::geteuid() == 0 ? QStringLiteral("user nobody nogroup;\n") : QString(), dir_.path(), temp);
        if (!write(QStringLiteral("site.conf"), site.toUtf8()) || !write(QStringLiteral("nginx.conf"), main.toUtf8()))
            return warn("cannot write the configuration");
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        // With "daemon off;" nginx stays in the foreground, so process_ is the master itself: its
        // state shows whether the server lives, and terminate() reaches it.
        process_.start(QStringLiteral("nginx"), {QStringLiteral("-c"), path(QStringLiteral("nginx.conf")), QStringLiteral("-p"),
                                                 dir_.path(), QStringLiteral("-g"), QStringLiteral("daemon off;")});
        if (!process_.waitForStarted())
            return warn("nginx did not start");
        // The wait also ends once the process is gone, so a rejected configuration fails at once
        // and not after ten seconds. A true result therefore does not yet mean success, and the
        // state is checked again below.
        const bool listening = QTest::qWaitFor(
            [this] {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), httpsPort_);
                return probe.waitForConnected(100) || process_.state() != QProcess::Running;
            },
            10000);
        return listening && process_.state() == QProcess::Running ? true : warn("nginx is not listening");
    }

    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        // On Unix this sends SIGTERM, nginx's fast shutdown. kill() does not wait by itself, hence
        // the last wait, which returns at once if the process has already ended.
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished();
    }

    // The instances' --asset-files folder, which the site serves internally.
    QString assetFiles() const { return path(QStringLiteral("asset-files")); }
    QString httpsBase() const { return QStringLiteral("https://127.0.0.1:%1").arg(httpsPort_); }
    QString httpBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(httpPort_); }
    // What a client must trust to reach httpsBase.
    QSslCertificate certificate() const { return certificate_; }

private:
    QString path(const QString &name) const { return dir_.filePath(name); }

    bool write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // Always false, so that a failing step can warn and return in one statement.
    static bool warn(const char *what)
    {
        qWarning("nginx: %s", what);
        return false;
    }

    QTemporaryDir dir_;
    QProcess process_;
    QSslCertificate certificate_;
    quint16 httpPort_ = 0;
    quint16 httpsPort_ = 0;
};
