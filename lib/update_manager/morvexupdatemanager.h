#ifndef MORVEXUPDATEMANAGER_H
#define MORVEXUPDATEMANAGER_H

#include <QMainWindow>

// The update program's one window.
class MorvexUpdateManager : public QMainWindow
{
    Q_OBJECT

public:
    MorvexUpdateManager();
    ~MorvexUpdateManager() override;
};

#endif
