/*
 * Gives the update window its fixed size and plain grey background.
 */
#include "morvexupdatemanager.h"

MorvexUpdateManager::MorvexUpdateManager() : QMainWindow(nullptr)
{
    setFixedSize(400, 460);
    setStyleSheet(QStringLiteral("background-color:rgb(201,201,201);"));
}

MorvexUpdateManager::~MorvexUpdateManager() = default;
