// compiler/sema/configuration.cpp
// CONFIGURATION, RESOURCE, TASK and PROGRAM ... WITH, the globals they declare, and the binding
// of VAR_EXTERNALs to VAR_GLOBALs (by name and type).
#include <algorithm>

#include "compiler/sema/checker_impl.h"

namespace tavorin::stc::sema {

namespace {

// Divisor for the whole-millisecond check on task intervals; Int128 matches the type of the
// nanosecond value it is applied to.
constexpr Int128 kNsPerMs = 1'000'000;

}  // namespace

// First of two passes over a CONFIGURATION. It creates the configuration and resource objects and
// declares their globals, before POUs are declared. Tasks and program instances wait for
// configuration(), because they refer to POUs and their parameters.
void Checker::configuration_globals(ConfigurationDecl& decl) {
    out_.configuration_storage.push_back(std::make_unique<Configuration>());
    Configuration* cfg = out_.configuration_storage.back().get();
    cfg->name = decl.name.text;
    cfg->key = key_of(decl.name);
    cfg->loc = decl.name.loc;
    cfg->symbol = new_symbol(Symbol::Kind::configuration, decl.name);
    cfg->symbol->configuration = cfg;
    // Keyed by the address of the syntax node, as resource_of_ is below, so the declarations must
    // not move between this pass and configuration().
    config_of_[&decl] = cfg;
    out_.configurations.push_back(cfg);

    cur_configuration_ = cfg;
    // config_scopes_ is a std::map, whose elements stay put on insertion. That keeps this
    // reference, and the scope_ pointer to it, valid while the resources add their own entries
    // below.
    auto& cfg_scope = config_scopes_[cfg];
    scope_ = &cfg_scope;
    for (auto& block : decl.globals) {
        // A block of another section is reported and skipped whole, so its variables are never
        // declared.
        if (block.section != VarSection::global) {
            diags_.error(block.loc, "a CONFIGURATION declares only VAR_GLOBAL");
            continue;
        }
        declare_block(block, Symbol::Owner::configuration, cfg_scope, cfg->globals);
    }
    std::unordered_map<std::string, const Resource*> names;
    for (auto& rd : decl.resources) {
        out_.resource_storage.push_back(std::make_unique<Resource>());
        Resource* res = out_.resource_storage.back().get();
        res->name = rd.name.text;
        res->key = key_of(rd.name);
        res->loc = rd.name.loc;
        res->configuration = cfg;
        res->symbol = new_symbol(Symbol::Kind::resource, rd.name);
        res->symbol->resource = res;
        // A duplicate resource is reported but still created and registered, so its globals are
        // declared and its tasks and programs are checked in the second pass.
        if (auto it = names.find(res->key); it != names.end()) {
            duplicate(rd.name, *it->second->symbol);
        }
        names[res->key] = res;
        resource_of_[&rd] = res;
        cfg->resources.push_back(res);
        cur_resource_ = res;
        auto& scope = config_scopes_[res];
        // This is a copy, so what a resource declares is not seen by its siblings or by the
        // configuration. It has to come after the configuration's own blocks, or their globals
        // would be missing from it.
        scope = cfg_scope;  // a resource sees its configuration's globals
        scope_ = &scope;
        for (auto& block : rd.globals) {
            if (block.section != VarSection::global) {
                diags_.error(block.loc, "a RESOURCE declares only VAR_GLOBAL");
                continue;
            }
            declare_block(block, Symbol::Owner::resource, scope, res->globals);
        }
        // Resets the owner and scope, so that nothing declared or looked up later is attributed to
        // this resource.
        cur_resource_ = nullptr;
        scope_ = &cfg_scope;
    }
    cur_configuration_ = nullptr;
    scope_ = nullptr;
}

// Second pass: finds the Resource made for each declaration by configuration_globals() and checks
// its tasks and programs. Declarations that were not registered there are passed over.
void Checker::configuration(ConfigurationDecl& decl) {
    auto it = config_of_.find(&decl);
    if (it == config_of_.end()) return;
    for (auto& rd : decl.resources) {
        auto r = resource_of_.find(&rd);
        if (r != resource_of_.end()) resource(rd, *r->second);
    }
}

// Tasks are handled before program instances because WITH is looked up in res.tasks. Names in
// expressions are resolved in the resource's scope, which also holds the configuration's globals.
void Checker::resource(ResourceDecl& decl, Resource& res) {
    scope_ = &config_scopes_[&res];
    for (auto& td : decl.tasks) {
        const std::string key = key_of(td.name);
        auto prev = std::find_if(res.tasks.begin(), res.tasks.end(),
                                 [&](const Task* t) { return t->key == key; });
        // A repeated task is dropped, so a program that names it gets the first one. The same rule
        // holds for program instances below.
        if (prev != res.tasks.end()) {
            duplicate(td.name, *(*prev)->symbol);
            continue;
        }
        out_.task_storage.push_back(std::make_unique<Task>());
        Task* task = out_.task_storage.back().get();
        task->name = td.name.text;
        task->key = key;
        task->loc = td.name.loc;
        task->resource = &res;
        task->symbol = new_symbol(Symbol::Kind::task, td.name);
        task->symbol->task = task;
        res.tasks.push_back(task);
        // The SINGLE expression is still typed so that errors inside it are reported. A task with
        // SINGLE and no INTERVAL gets this error alone, not a second one about the missing
        // interval.
        if (td.single) {
            expr(*td.single, nullptr);
            diags_.error(td.single->loc,
                         "SINGLE (event) tasks are not supported; give the task an INTERVAL");
        }
        if (!td.interval) {
            if (!td.single) diags_.error(td.loc, "task '" + td.name.text + "' needs an INTERVAL");
            // A task with an error still needs a positive interval, because run() takes the gcd
            // over all tasks. 20 ms serves here and, below, until a written interval has passed
            // every check.
            task->interval_ns = 20'000'000;
        } else {
            coerce(*td.interval, types_.elementary(Elementary::TIME));
            Expr& iv = *td.interval;
            task->interval_ns = 20'000'000;
            // An interval of error type has already been diagnosed by coerce(), so nothing more is
            // said about it.
            if (!iv.type->is_error()) {
                if (!iv.constant || !iv.folded) {
                    diags_.error(iv.loc, "a task INTERVAL must be a constant");
                } else {
                    // T#1500us is 1,500,000 ns, which leaves 500,000 after division by 1,000,000
                    // and is rejected; T#20ms leaves 0 and is stored as 20,000,000. The sign is
                    // tested first, so zero and negative intervals get their own message and the
                    // cast to uint64_t sees only positive values.
                    const Int128 ns = to_ns(*iv.folded);
                    if (ns <= 0) {
                        diags_.error(iv.loc, "task interval " + value_text(*iv.folded) + " of '" +
                                                 td.name.text + "' must be positive");
                    } else if (ns % kNsPerMs != 0) {
                        diags_.error(iv.loc, "task interval " + value_text(*iv.folded) + " of '" +
                                                 td.name.text +
                                                 "' is not a whole number of milliseconds");
                    } else {
                        task->interval_ns = static_cast<uint64_t>(ns);
                    }
                }
            }
        }
        if (td.priority) {
            // When the expression yields no constant, the task keeps its default priority.
            if (auto p = const_int(*td.priority, types_.elementary(Elementary::UINT),
                                   "a task PRIORITY")) {
                task->priority = static_cast<int64_t>(*p);
            }
        }
    }
    for (auto& pc : decl.programs) {
        const std::string key = key_of(pc.instance);
        auto prev = std::find_if(res.programs.begin(), res.programs.end(),
                                 [&](const ProgramInstance* p) { return p->key == key; });
        if (prev != res.programs.end()) {
            duplicate(pc.instance, *(*prev)->symbol);
            continue;
        }
        out_.instance_storage.push_back(std::make_unique<ProgramInstance>());
        ProgramInstance* inst = out_.instance_storage.back().get();
        inst->name = pc.instance.text;
        inst->key = key;
        inst->loc = pc.instance.loc;
        inst->resource = &res;
        inst->symbol = new_symbol(Symbol::Kind::program_instance, pc.instance);
        inst->symbol->instance = inst;
        res.programs.push_back(inst);

        const std::string pkey = key_of(pc.program);
        auto g = globals_scope_.find(pkey);
        // The global scope holds types, functions and function blocks as well, so finding the name
        // is not enough: it must be a POU and a PROGRAM. Otherwise inst->program is not set, which
        // the connection loop below tests for.
        if (g != globals_scope_.end() && g->second->kind == Symbol::Kind::pou &&
            g->second->pou->kind == PouDecl::Kind::program) {
            inst->program = g->second->pou;
        } else {
            std::vector<std::string> names;
            for (const Pou* p : all_pous_) {
                if (p->kind == PouDecl::Kind::program) names.push_back(p->name);
            }
            std::sort(names.begin(), names.end());
            auto& d =
                diags_.error(pc.program.loc, g != globals_scope_.end()
                                                 ? "'" + pc.program.text + "' is not a PROGRAM"
                                                 : "unknown PROGRAM '" + pc.program.text + "'");
            // A similar name is offered only when the name is unknown. If it exists but is
            // something else, the spelling is not the problem.
            if (g == globals_scope_.end()) d.suggestion = closest_name(pc.program.text, names);
        }
        if (!pc.task) {
            diags_.error(pc.instance.loc, "program instance '" + pc.instance.text +
                                              "' needs a task: PROGRAM " + pc.instance.text +
                                              " WITH <task> : " + pc.program.text);
        } else {
            const std::string tkey = key_of(*pc.task);
            // Only this resource's tasks are searched, so a task of another resource counts as
            // unknown.
            auto t = std::find_if(res.tasks.begin(), res.tasks.end(),
                                  [&](const Task* x) { return x->key == tkey; });
            if (t != res.tasks.end()) {
                inst->task = *t;
            } else {
                std::vector<std::string> names;
                for (const Task* x : res.tasks) names.push_back(x->name);
                auto& d = diags_.error(pc.task->loc, "unknown task '" + pc.task->text +
                                                         "' in resource '" + res.name + "'");
                d.suggestion = closest_name(pc.task->text, names);
                for (const Task* x : res.tasks) {
                    if (x->name == d.suggestion)
                        d.notes.push_back({x->loc, "'" + x->name + "' declared here"});
                }
            }
        }
        // Connections: program inputs from expressions over the globals, outputs into globals,
        // checked as the arguments of a block call.
        std::vector<const Symbol*> given;
        // Each connection passes through the checks in turn, and the first that fails reports and
        // moves on. On these paths the value is still typed with no expected type, so that errors
        // inside it surface in the same run.
        for (auto& a : pc.connections) {
            if (!a.name || inst->program == nullptr) {
                if (a.value) expr(*a.value, nullptr);
                if (!a.name) diags_.error(a.loc, "a program connection needs the parameter's name");
                continue;
            }
            const std::string what = "PROGRAM " + inst->program->name;
            Symbol* param = inst->program->find(upper(a.name->text));
            const bool is_param = param != nullptr && (param->section == VarSection::input ||
                                                       param->section == VarSection::output);
            // The direction of the arrow must agree with the section: := feeds a VAR_INPUT and =>
            // reads a VAR_OUTPUT. For an output Q, "Q := x" has is_param true but ok false, and
            // the message suggests "Q => ...".
            const bool ok = is_param && (a.output ? param->section == VarSection::output
                                                  : param->section == VarSection::input);
            // Comes before the general check because a VAR_IN_OUT has is_param false and would
            // otherwise be reported as a name the program does not have.
            if (param != nullptr && param->section == VarSection::in_out) {
                diags_.error(a.name->loc, "the VAR_IN_OUT '" + param->name + "' of " + what +
                                              " cannot be connected; share it through a "
                                              "VAR_GLOBAL and VAR_EXTERNAL");
                if (a.value) expr(*a.value, nullptr);
                continue;
            }
            if (!ok) {
                if (is_param) {
                    diags_.error(a.name->loc,
                                 a.output ? "'" + param->name + "' is an input of " + what +
                                                ": write " + param->name + " := ..."
                                          : "'" + param->name + "' is an output of " + what +
                                                ": write " + param->name + " => ...");
                } else {
                    std::vector<std::string> names;
                    const Symbol* near = nullptr;
                    for (const Symbol* v : inst->program->variables) {
                        // Only parameters of the direction that was written are candidates, so the
                        // suggestion is one that fits the arrow used.
                        if (v->section == (a.output ? VarSection::output : VarSection::input))
                            names.push_back(v->name);
                    }
                    auto& d = diags_.error(a.name->loc, what + " has no " +
                                                            (a.output ? "output" : "input") + " '" +
                                                            a.name->text + "'");
                    d.suggestion = closest_name(a.name->text, names);
                    for (const Symbol* v : inst->program->variables) {
                        if (v->name == d.suggestion) near = v;
                    }
                    if (near != nullptr && near->loc.valid())
                        d.notes.push_back({near->loc, "'" + near->name + "' declared here"});
                }
                if (a.value) expr(*a.value, nullptr);
                continue;
            }
            if (std::find(given.begin(), given.end(), param) != given.end()) {
                diags_.error(a.loc, "'" + param->name + "' is given twice");
                if (a.value) expr(*a.value, nullptr);
                continue;
            }
            // Recorded only after the name and direction have been accepted, so a rejected
            // connection does not make a later correct one look like a repeat.
            given.push_back(param);
            if (!a.value) continue;
            // The conversion runs opposite ways: an output's type has to fit the variable that
            // receives it, while an input's value is converted to the parameter's type.
            if (a.output) {
                output_target(a, param->type);
            } else {
                coerce(*a.value, param->type);
            }
            // Only connections whose value has a valid type reach the checked model; the others
            // have been diagnosed already.
            if (a.value->type == nullptr || a.value->type->is_error()) continue;
            inst->connections.push_back({param, a.value.get(), a.output, a.negated});
        }
    }
    scope_ = nullptr;
}

// Returns true when the external is settled, either bound or reported as an error, and false only
// when no global has the name and report is false. The flag silences just that case: a type
// mismatch or a missing CONSTANT is reported either way.
bool Checker::bind_external(Symbol& sym, bool report) {
    auto it = globals_.find(sym.key);
    if (it == globals_.end() || it->second.empty()) {
        if (!report) return false;
        std::vector<std::string> names;
        for (const auto& [k, list] : globals_) names.push_back(list[0]->name);
        // globals_ is an unordered map, so the names are sorted to make the candidate list, and
        // with it the suggestion, independent of hash order.
        std::sort(names.begin(), names.end());
        auto& d = diags_.error(sym.loc, "no VAR_GLOBAL '" + sym.name + "' for this VAR_EXTERNAL");
        d.suggestion = closest_name(sym.name, names);
        if (!d.suggestion.empty()) {
            const Symbol* c = globals_[upper(d.suggestion)][0];
            d.notes.push_back({c->loc, "'" + c->name + "' declared here"});
        }
        return true;
    }
    const Symbol* match = nullptr;
    // Several globals may share a key, for instance one in each of two resources, and the first
    // whose type fits is taken. Comparing resolved types lets an alias match the type it stands
    // for. An error type on either side matches anything, which avoids a second error for a
    // declaration already diagnosed.
    for (const Symbol* g : it->second) {
        if (g->type->resolved() == sym.type->resolved() || g->type->is_error() ||
            sym.type->is_error()) {
            match = g;
            break;
        }
    }
    if (match == nullptr) {
        // With no fitting type, the first global of that name stands for all of them in the
        // message.
        const Symbol* g = it->second[0];
        auto& d =
            diags_.error(sym.loc, "VAR_EXTERNAL '" + sym.name + "' is declared " + sym.type->name +
                                      " but the VAR_GLOBAL is " + g->type->name);
        d.notes.push_back({g->loc, "'" + g->name + "' declared here"});
        return true;
    }
    sym.global = match;
    // The missing CONSTANT is an error, yet the external remains bound, so uses of it in bodies
    // can still be checked.
    if (match->constant && !sym.constant) {
        auto& d = diags_.error(
            sym.loc,
            "'" + sym.name + "' is a CONSTANT VAR_GLOBAL: declare the VAR_EXTERNAL CONSTANT");
        d.notes.push_back({match->loc, "'" + match->name + "' declared here"});
    }
    // Copies the value computed when the global was declared, which is one reason
    // configuration_globals() must run before the externals are bound.
    if (sym.constant) sym.init_value = match->init_value;
    return true;
}

// Binds the externals queued in pending_externals_ with reporting on, so each one left without a
// global gets its error here. Clearing the list keeps them from being bound and reported twice.
void Checker::bind_externals() {
    for (Symbol* s : pending_externals_) bind_external(*s, true);
    pending_externals_.clear();
}

}  // namespace tavorin::stc::sema
