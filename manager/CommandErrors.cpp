/*
 * Gives the Manager's question and error boxes one common form, with the application's title and a
 * fallback when that is empty.
 */
#include "manager/CommandErrors.h"

#include <QGuiApplication>

#include "manager/MessageDialogs.h"

namespace manager {

QString BoxTitle()
{
    QString title = QGuiApplication::applicationDisplayName();
    return title.isEmpty() ? QStringLiteral("Orvalet Manager") : title;
}

bool ConfirmYesNo(QWidget* parent, const QString& question)
{
    // Only an explicit Yes gives true, so whatever other answer the box returns counts as a
    // refusal.
    return TMessageDialogs::Show(parent, TMessageDialogs::TIcon::Question, BoxTitle(), question,
                                 TMessageDialogs::TButtons::YesNo) == TMessageDialogs::TAnswer::Yes;
}

void ShowCommandError(QWidget* parent, const QString& message, const QString& details)
{
    TMessageDialogs::Show(parent, TMessageDialogs::TIcon::Error, BoxTitle(), message, TMessageDialogs::TButtons::Ok,
                          details);
}

}  // namespace manager
