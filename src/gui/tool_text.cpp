/*
 * Makes a label bold and 20 pixels high, named for lookups and style sheets.
 */
#include "gui/tool_text.h"

ToolText::ToolText(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setObjectName(QStringLiteral("toolText"));
    QFont font = this->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Bold);
    setFont(font);
}
