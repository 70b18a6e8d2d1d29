#include "Nmcli_linux.h"

#include "wylib/Wystring.h"
#include "wylib/Wywindows.h"

namespace nmcli {

TResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back("nmcli");
    argv.insert(argv.end(), args.begin(), args.end());
    TResult r;
    r.Started = wylib::RunCommandRaw({}, argv, &r.Output, r.ExitCode);
    return r;
}

std::string ErrorText(const TResult& result) {
    if (!result.Started)
        return "无法运行nmcli: 没有安装NetworkManager?";
    std::string text = wylib::TrimControl(result.Output);
    if (text.empty())
        text = "nmcli 失败, 退出码 " + std::to_string(result.ExitCode);
    return text;
}

std::vector<std::string> SplitTerse(const std::string& line) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string SingleValue(const std::string& output) {
    if (!output.empty() && output.back() == '\n')
        return output.substr(0, output.size() - 1);
    return output;
}

std::vector<std::string> ValueLines(const std::string& output) {
    std::vector<std::string> lines;
    wylib::SplitOutputLines(output, lines);
    std::vector<std::string> values;
    for (const std::string& line : lines) {
        std::string v = wylib::TrimControl(line);
        if (!v.empty())
            values.push_back(std::move(v));
    }
    return values;
}

bool ListDevices(std::vector<TDevice>& devices, std::string& error) {
    devices.clear();
    // Device names and UUIDs hold neither ':' nor line ends; profile names may hold both, so
    // they are asked for one by one elsewhere.
    const TResult r = Run({"-t", "-f", "DEVICE,TYPE,CON-UUID", "device", "status"});
    if (!r.Ok()) {
        error = ErrorText(r);
        return false;
    }
    std::vector<std::string> lines;
    wylib::SplitOutputLines(r.Output, lines);
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        const std::vector<std::string> f = SplitTerse(line);
        if (f.size() != 3)
            continue;
        devices.push_back({f[0], f[1], f[2]});
    }
    return true;
}

std::string JoinList(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

} // namespace nmcli
