/*
 * Tests FaceRenderer through the futures its jobs return: the content of a finished page, the
 * cancelling of jobs, and the renderer's destruction with work pending. The two timed tests rely
 * on slow faces that would overrun the limits if they were rendered to the end one after the
 * other.
 */
#include "content/face_renderer.h"
#include "support/quennel_test.h"

#include <QElapsedTimer>

class TestFaceRenderer : public QObject {
    Q_OBJECT

    // About a second and a half of KaTeX.
    static QString slowFace() { return "<tex>" + QStringLiteral("x+").repeated(3999) + "</tex>"; }

private Q_SLOTS:
    void makesThePageOfAFace()
    {
        QTemporaryDir assets;
        const QString key(32, QLatin1Char('7'));
        writeFile(assets.filePath(key + "-tone.wav"), QByteArray("RIFF"));
        // This name differs from the key only in its last character, so a match on less than the
        // whole key would show up.
        writeFile(assets.filePath(key.left(31) + "8-dot.png"), QByteArray("not read here"));
        FaceRenderer faces;
        FaceRenderer::Job job = faces.render(
            {"<b>x</b><tex>\\frac{1}{2}</tex><audio src=\"!!!!!" + key + "!!!!!\" autoplay muted></audio>", assets.path(), {}});
        job.page.waitForFinished();
        QCOMPARE(job.page.resultCount(), 1);
        const FacePage page = job.page.result();
        QVERIFY2(page.bodyScript.contains("<b>x</b>"), qPrintable(page.bodyScript));
        // mfrac is the MathML element for a fraction, so the TeX was rendered and not just copied.
        QVERIFY(page.bodyScript.contains("mfrac"));
        QCOMPARE(page.autoplaySources, QStringList{assets.filePath(key + "-tone.wav")});
        QVERIFY(page.assets);
    }

    void cancelledFacesEndAtOnce()
    {
        FaceRenderer faces;
        // Done before the clock starts, so that loading KaTeX does not count against the limit.
        faces.render({QStringLiteral("<tex>x</tex>"), {}, {}}).page.waitForFinished();  // KaTeX loaded
        QElapsedTimer clock;
        clock.start();
        FaceRenderer::Job running = faces.render({slowFace(), {}, {}});
        FaceRenderer::Job queued = faces.render({slowFace() + "<i>queued</i>", {}, {}});
        FaceRenderer::Job latest = faces.render({QStringLiteral("<i>latest</i>"), {}, {}});
        // Leaves time for the first slow face to get under way, so the cancel meets work in
        // progress.
        QTest::qWait(200);
        faces.cancel(queued.id);
        faces.cancel(running.id);
        latest.page.waitForFinished();
        // Two slow faces in a row would take about three seconds.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(running.page.isCanceled());
        QVERIFY(queued.page.isCanceled());
        QCOMPARE(latest.page.resultCount(), 1);
        QVERIFY(latest.page.result().bodyScript.contains("<i>latest</i>"));
    }

    void goesWhileAFaceIsBeingMade()
    {
        QElapsedTimer clock;
        clock.start();
        QFuture<FacePage> pending;
        {
            // The inner scope destroys the renderer while its faces are pending; the future
            // declared outside lives on to be checked.
            FaceRenderer faces;
            pending = faces.render({slowFace(), {}, {}}).page;
            faces.render({slowFace(), {}, {}});
            QTest::qWait(300);
        }
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        // Finished with no result: a waiter is released, and the face was dropped, not completed.
        QVERIFY(pending.isFinished());
        QCOMPARE(pending.resultCount(), 0);
    }
};

QUENNEL_TEST_MAIN(TestFaceRenderer)
#include "test_face_renderer.moc"
