/*
 * Decides whether the question about keeping this session's answers is due, and asks it in a box
 * that reports through a callback. Both functions leave the settings alone, so recording the
 * choice, and that it was offered, is up to the caller.
 */
#include "gui/remember_progress_offer.h"

#include "core/settings/global_settings.h"
#include "gui/session/session_data.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

bool rememberProgressOfferDue(const GlobalSettings &globals, const SessionData &sesD)
{
    // Answers given while the setting was off are not enough: if it has been turned on since,
    // there is nothing left to offer.
    return sesD.answersNotKept && !globals.rememberProgress && !globals.rememberProgressOffered;
}

QWidget *offerToRememberProgress(QWidget *window, std::function<void(bool keep)> answered)
{
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Remember Progress?"),
                                QStringLiteral("Remember Progress is off, so the answers given in this session are "
                                               "forgotten when Quennel closes. Turn it on to keep them?"),
                                QMessageBox::NoButton, window);
    box->setInformativeText(QStringLiteral("This is asked only once; the switch is in the settings menu."));
    box->setObjectName(QStringLiteral("rememberProgressOffer"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *keep = box->addButton(QStringLiteral("Turn On"), QMessageBox::AcceptRole);
    keep->setObjectName(QStringLiteral("keepProgressButton"));
    QPushButton *forget = box->addButton(QStringLiteral("Keep Off"), QMessageBox::DestructiveRole);
    forget->setObjectName(QStringLiteral("forgetProgressButton"));
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelCloseButton"));
    box->setDefaultButton(keep);
    // Makes Escape and closing the box count as Cancel, which the handler below ignores.
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [keep, forget, answered = std::move(answered)](QAbstractButton *button) {
                         if (button == keep || button == forget)
                             answered(button == keep);
                     });
    // Returns without waiting for an answer; the handler later passes true for "Turn On" and false
    // for "Keep Off".
    box->open();
    return box;
}
