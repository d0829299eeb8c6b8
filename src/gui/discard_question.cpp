/*
 * Shows a window-modal question and returns at once; the answer comes later through a signal, so
 * whatever must follow a discard belongs in the callback, not after the call.
 */
#include "gui/discard_question.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

void askBeforeDiscarding(QWidget *over, std::function<void()> discard)
{
    // A child of the asking widget: gone with it, the question can no longer discard anything.
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Discard changes?"),
                                QStringLiteral("Discard the changes to this card?"), QMessageBox::NoButton, over);
    box->setObjectName(QStringLiteral("discardDialog"));
    // The box frees itself once answered, and the captured callback goes with it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *discardButton = box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    discardButton->setObjectName(QStringLiteral("discardButton"));
    QPushButton *keepButton = box->addButton(QStringLiteral("Keep editing"), QMessageBox::RejectRole);
    keepButton->setObjectName(QStringLiteral("keepEditingButton"));
    box->setDefaultButton(keepButton);
    // Closing the box from its title bar also counts as this button, so that too discards nothing.
    box->setEscapeButton(keepButton);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [discardButton, discard = std::move(discard)](QAbstractButton *button) {
        if (button == discardButton)
            discard();
    });
    box->open();
}
