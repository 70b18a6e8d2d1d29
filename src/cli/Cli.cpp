// The command line read against the command table (Commands.cpp): the usage texts, the parsing
// and the dispatch; and what the commands share.
#include "Cli.h"
#include "Writer.h"

#include "candidates/CandidateList.h"
#include "candidates/Hideinfo.h"
#include "wylib/Wystring.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace cli {

std::string TParsedArgs::Value(const std::string& name, const std::string& fallback) const {
    auto it = Options.find(name);
    return it == Options.end() || it->second.empty() ? fallback : it->second.back();
}

const TCommandEntry* FindCommand(const std::string& name) {
    for (const TCommandEntry& c : Commands())
        if (c.Name == name)
            return &c;
    return nullptr;
}

namespace {

const char kProgram[] = "lumarodns-cli";

std::string Padded(std::string text, size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string OptionUsage(const TOptionEntry& o) {
    return o.Value.empty() ? o.Name : o.Name + " " + o.Value;
}

// The usage of command, its name padded to nameWidth when more follows.
std::string Usage(const TCommandEntry& command, size_t nameWidth) {
    std::vector<std::string> parts;
    if (command.OperandsFirst && !command.Operands.empty())
        parts.push_back(command.Operands);
    const std::vector<TOptionEntry>& all = command.Options;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].Choice == 0) {
            parts.push_back("[" + OptionUsage(all[i]) + "]" + (all[i].Repeats ? "..." : ""));
            continue;
        }
        // The options of one choice stand together where the first of them stands.
        if (std::any_of(all.begin(), all.begin() + i, [&](const TOptionEntry& o) { return o.Choice == all[i].Choice; }))
            continue;
        std::string choice;
        for (const TOptionEntry& o : all)
            if (o.Choice == all[i].Choice)
                choice += (choice.empty() ? "" : " | ") + OptionUsage(o);
        parts.push_back("[" + choice + "]");
    }
    if (!command.OperandsFirst && !command.Operands.empty())
        parts.push_back(command.Operands);
    if (parts.empty())
        return std::string(kProgram) + " " + command.Name;
    std::string line = std::string(kProgram) + " " + Padded(command.Name, nameWidth);
    for (const std::string& part : parts)
        line += " " + part;
    return line;
}

bool IsTopLevel(const TCommandEntry& command) {
    return command.Name.find(' ') == std::string::npos;
}

const TCommandGroup* FindGroup(const std::string& name) {
    for (const TCommandGroup& g : CommandGroups())
        if (g.Name == name)
            return &g;
    return nullptr;
}

std::vector<const TCommandEntry*> GroupMembers(const TCommandGroup& group) {
    std::vector<const TCommandEntry*> members;
    for (const TCommandEntry& c : Commands())
        if (c.Name.rfind(group.Name + " ", 0) == 0)
            members.push_back(&c);
    return members;
}

std::string GroupHelp(const TCommandGroup& group) {
    size_t width = 0;
    for (const TCommandEntry* c : GroupMembers(group))
        width = std::max(width, UsageLine(*c).size());
    std::string text = "用法:\n";
    for (const TCommandEntry* c : GroupMembers(group))
        text += "  " + Padded(UsageLine(*c), width + 4) + c->Summary + "\n";
    return text + group.Hint + "。\n";
}

// "用法: lumarodns-cli dns clear NAME | dns add NAME ADDRESS INDEX | ..."
std::string GroupUsageError(const TCommandGroup& group) {
    std::string text;
    for (const TCommandEntry* c : GroupMembers(group))
        text += (text.empty() ? "" : " | ") + UsageLine(*c).substr(sizeof kProgram);
    return std::string("用法: ") + kProgram + " " + text;
}

const TOptionEntry* FindOption(const std::vector<TOptionEntry>& options, const std::string& name) {
    for (const TOptionEntry& o : options)
        if (o.Name == name)
            return &o;
    return nullptr;
}

// False with a message in error for an unknown option or a missing value. "--" ends options.
// --help where an option may stand (not as an option's value, not after "--") prints help and
// ends the program with exit code 0.
bool ParseWords(const std::vector<std::string>& args, const std::vector<TOptionEntry>& options, const std::string& help,
                TParsedArgs& out, std::string& error) {
    bool optionsDone = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsDone || a.size() < 2 || a[0] != '-' || a[1] != '-') {
            // A lone "-x" word is taken as a value too: connection names may start with '-'.
            out.Positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsDone = true;
            continue;
        }
        if (a == "--help") {
            std::fputs(help.c_str(), stdout);
            std::exit(std::fflush(stdout) == 0 ? kExitOk : kExitFailure);
        }
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const TOptionEntry* option = FindOption(options, name);
        if (option && !option->Value.empty()) {
            if (eq != std::string::npos) {
                out.Options[name].push_back(a.substr(eq + 1));
            } else if (i + 1 < args.size()) {
                out.Options[name].push_back(args[++i]);
            } else {
                error = "选项 " + name + " 需要一个值";
                return false;
            }
        } else if (option && eq == std::string::npos) {
            out.Options[name];
        } else {
            error = "未知选项 " + a;
            return false;
        }
    }
    return true;
}

// What the table says beyond single words: options of the command itself, none two of one
// choice, and the number of operands.
bool CheckCommandWords(const TCommandEntry& command, const TParsedArgs& parsed, std::string& error) {
    for (const auto& given : parsed.Options) {
        const TOptionEntry* option = FindOption(command.Options, given.first);
        if (!option) {
            error = "未知选项 " + given.first;
            return false;
        }
        std::string chosen;
        int count = 0;
        for (const TOptionEntry& o : command.Options) {
            if (option->Choice != 0 && o.Choice == option->Choice && parsed.Has(o.Name)) {
                chosen += (chosen.empty() ? "" : " 和 ") + o.Name;
                ++count;
            }
        }
        if (count > 1) {
            error = chosen + " 只能选一个";
            return false;
        }
    }
    const int count = static_cast<int>(parsed.Positional.size());
    if (count > 0 && command.MaxOperands == 0) {
        error = command.Name + " 不接受参数: " + parsed.Positional.front();
        return false;
    }
    if (command.MaxOperands >= 0 && count > command.MaxOperands) {
        error = command.Name + " 多余的参数: " + parsed.Positional[static_cast<size_t>(command.MaxOperands)] +
                " (用法: " + UsageLine(command) + ")";
        return false;
    }
    if (count < command.MinOperands) {
        error = "用法: " + UsageLine(command);
        return false;
    }
    return true;
}

int RunCommand(const TCommandEntry& command, const std::vector<std::string>& words) {
    TParsedArgs parsed;
    std::string error;
    if (!ParseWords(words, command.Options, CommandHelp(command.Name), parsed, error) ||
        !CheckCommandWords(command, parsed, error))
        return UsageError(error);
    return command.Run(parsed);
}

// GROUP SUBCOMMAND ...: the words are read with every option of the group (so --help anywhere
// shows the whole group), then checked against the subcommand's entry.
int RunGroup(const TCommandGroup& group, const std::vector<std::string>& words) {
    std::vector<TOptionEntry> options;
    for (const TCommandEntry* c : GroupMembers(group))
        options.insert(options.end(), c->Options.begin(), c->Options.end());
    TParsedArgs parsed;
    std::string error;
    if (!ParseWords(words, options, GroupHelp(group), parsed, error))
        return UsageError(error + " (" + group.Hint + ")");
    const TCommandEntry* command =
        parsed.Positional.empty() ? nullptr : FindCommand(group.Name + " " + parsed.Positional.front());
    if (!command)
        return UsageError(GroupUsageError(group));
    parsed.Positional.erase(parsed.Positional.begin());
    if (!CheckCommandWords(*command, parsed, error))
        return UsageError(error);
    return command->Run(parsed);
}

} // namespace

std::string UsageLine(const TCommandEntry& command) {
    return Usage(command, 0);
}

std::string ProgramHelp() {
    std::string text = "用法:\n";
    for (const TCommandEntry& c : Commands())
        text += "  " + Usage(c, 7) + "\n";
    return text + "  " + kProgram + " --help | --version\n\n" + kProgram +
           " COMMAND --help 打印该命令的用法。\n退出码: 0 完成, 1 任务失败, 2 用法错误\n";
}

std::string CommandHelp(const std::string& name) {
    const TCommandEntry* command = FindCommand(name);
    if (const TCommandGroup* group = FindGroup(name.substr(0, name.find(' '))))
        return GroupHelp(*group);
    if (!command)
        return {};
    std::string text = "用法: " + UsageLine(*command) + "\n" + command->Summary + "\n";
    size_t width = 0;
    for (const TOptionEntry& o : command->Options)
        width = std::max(width, OptionUsage(o).size());
    for (const TOptionEntry& o : command->Options)
        text += "  " + Padded(OptionUsage(o), width) + "  " + o.Help + "\n";
    return text + command->Notes;
}

namespace {

// The commands that list, write, restore or show the backup find a run that was cut off.
bool PutsRightFirst(const std::vector<std::string>& args) {
    if (std::find(args.begin(), args.end(), "--help") != args.end())
        return false;
    for (const char* name : {"connections", "apply", "auto"}) {
        if (args[0] == name)
            return true;
    }
    if (args[0] != "dns" || args.size() < 2)
        return false;
    for (const char* name : {"clear", "add", "restore", "backup", "forget"}) {
        if (args[1] == name)
            return true;
    }
    return false;
}

} // namespace

int RunCommandLine(const std::vector<std::string>& args) {
    if (args.empty())
        return UsageError("缺少命令\n" + ProgramHelp());
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(ProgramHelp().c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
    }
    if (args[0] == "--version") {
        std::printf("%s %s\n", kProgram, LUMARO_VERSION);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
    }
    const std::vector<std::string> words(args.begin() + 1, args.end());
    if (int exitCode = kExitFailure; PutsRightFirst(args) && PutRightInterruptedRun(args, exitCode))
        return exitCode;
    if (const TCommandEntry* command = FindCommand(args[0]); command && IsTopLevel(*command))
        return RunCommand(*command, words);
    if (const TCommandGroup* group = FindGroup(args[0]))
        return RunGroup(*group, words);
    return UsageError("未知命令 " + args[0] + "\n" + ProgramHelp());
}

bool IntOption(const TParsedArgs& args, const std::string& name, long long lo, long long hi, int& value,
               std::string& error) {
    if (!args.Has(name))
        return true;
    long long v = 0;
    if (!wylib::ParseInt(args.Value(name), v) || v < lo || v > hi) {
        error = name + " 的值必须在" + std::to_string(lo) + "到" + std::to_string(hi) + "之间: " + args.Value(name);
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "lumarodns-cli: %s\n", message.c_str());
    return kExitUsage;
}

bool LoadCandidatesFor(const TParsedArgs& args, std::vector<TDNSItem>& items) {
    if (!args.Has("--servers")) {
        ParseCandidates(CandidateListText(), items);
        return true;
    }
    const std::string path = args.Value("--servers");
    std::string error;
    std::vector<TSkippedLine> skipped;
    std::vector<TListLine> otherForms;
    std::vector<TListLine> attributeNotes;
    if (!LoadCandidateFile(path, items, error, &skipped, &otherForms, &attributeNotes)) {
        std::fprintf(stderr, "lumarodns-cli: %s\n", error.c_str());
        return false;
    }
    // In the file's order: a line skipped, one whose address reads otherwise than it looks, or
    // one with an attribute ignored.
    std::vector<TListLine> notes = skipped;
    notes.insert(notes.end(), otherForms.begin(), otherForms.end());
    notes.insert(notes.end(), attributeNotes.begin(), attributeNotes.end());
    std::stable_sort(notes.begin(), notes.end(),
                     [](const TListLine& a, const TListLine& b) { return a.Line < b.Line; });
    for (const TListLine& line : notes) {
        if (!line.Reason.empty() && line.Address.empty())
            std::fprintf(stderr, "lumarodns-cli: %s 第%d行已跳过: %s\n", path.c_str(), line.Line, line.Reason.c_str());
        else if (!line.Reason.empty())
            std::fprintf(stderr, "lumarodns-cli: %s 第%d行: %s\n", path.c_str(), line.Line, line.Reason.c_str());
        else if (line.Address.empty())
            std::fprintf(stderr, "lumarodns-cli: %s 第%d行没有有效的%s地址，已跳过: %s\n", path.c_str(), line.Line,
                         line.Family == wylib::TAddressFamily::IPv6 ? "IPv6" : "IPv4",
                         wylib::EscapeControl(line.Text).c_str());
        else
            std::fprintf(stderr, "lumarodns-cli: %s 第%d行的地址不是 a.b.c.d 形式，按传统规则读作 %s: %s\n",
                         path.c_str(), line.Line, line.Address.c_str(), wylib::EscapeControl(line.Text).c_str());
    }
    if (items.empty()) {
        std::fprintf(stderr, "lumarodns-cli: %s 中没有可用的备选DNS (每行应为 \"IPv4或IPv6地址,所在地\")\n",
                     path.c_str());
        return false;
    }
    return true;
}

} // namespace cli
