#pragma once
// Windows 5 to 8: what each level brings, with "Starten" and "Doch nicht".

#include "core/ports.h"
#include "ui/application.h"

#include <map>
#include <memory>

class QMainWindow;

namespace talo::ui
{

class EventQueue;
class EventWindow;

class InfoWindowSet final : public InfoWindows
{
public:
    InfoWindowSet(EventQueue &events, FontTable fonts);
    ~InfoWindowSet() override;
    InfoWindowSet(const InfoWindowSet &) = delete;
    InfoWindowSet &operator=(const InfoWindowSet &) = delete;

    // Windows other than 5 to 8 are ignored.
    void open(int window) override;
    void close(int window) override;

    QMainWindow *widget(int window) const;

private:
    EventQueue &events_;
    FontTable fonts_;
    std::map<int, std::unique_ptr<EventWindow>> windows_;
};

} // namespace talo::ui
