#include "TestSchedule.h"

#include "speedtest/RowText.h"
#include "speedtest/DNSSpending.h"
#include "speedtest/Ranking.h"
#include "wylib/Wythread.h"

#include <algorithm>
#include <utility>

int DispatchTests(std::vector<TDNSItem>& items, int count, const TDispatchContext& context,
                  const std::function<void(TDNSItem&)>& shown) {
    int started = 0;
    for (int pass = 0; pass < count; ++pass) {
        auto it = std::find_if(items.begin(), items.end(),
                               [](const TDNSItem& item) { return wylib::LoadState(item) == wylib::tsWaiting; });
        if (it == items.end())
            break; // every later pass would find none as well
        TDNSItem& record = *it;
        record.State = wylib::tsTesting;
        if (shown)
            shown(record);
        auto* thread =
            new TDNSSpending(true, &record, context.Callback, std::max<std::int32_t>(context.Settings.TimeOut, 1),
                             std::max<std::int32_t>(context.Settings.TestCount, 1));
        thread->Address = record.Address;
        thread->Port = context.Port;
        thread->Encrypted = EncryptedEndpoint(record, thread->Endpoint);
        thread->CaFile = context.CaFile;
        thread->CheckHijack = context.CheckHijack;
        thread->SetGuard(context.Guard);
        thread->Resume(); // it frees itself when done; nobody keeps a reference
        ++started;
    }
    return started;
}

std::vector<std::string> RunSpeedTest(std::vector<TDNSItem>& items, const TTestSettings& settings, std::uint16_t port,
                                      const std::function<void(int, int)>& progress, int fastestCount, bool checkHijack,
                                      const std::string& caFile) {
    wylib::TQueueExecutor executor;
    wylib::TMainThreadExecutor* previous = wylib::SetMainThreadExecutor(&executor);

    for (TDNSItem& item : items)
        item.State = wylib::tsWaiting;
    const int total = static_cast<int>(items.size());
    int running = 0;
    int done = 0;
    TDispatchContext context;
    context.Settings = settings;
    context.Port = port;
    context.CheckHijack = checkHijack;
    context.CaFile = caFile;
    context.Guard = std::make_shared<TSpendingGuard>();
    context.Callback = [&](wylib::TCalcSpendingItem*) {
        running += DispatchTests(items, 1, context); // before the decrement, as the window does
        --running;
        ++done;
        if (progress)
            progress(done, total);
    };
    running = DispatchTests(items, std::max<std::int32_t>(settings.ThreadCount, 1), context);
    while (running > 0)
        executor.WaitAndProcess(200);

    wylib::SetMainThreadExecutor(previous);

    TPickOptions pick;
    pick.HijackChecked = checkHijack;
    return RankPickable(items, pick, fastestCount);
}
