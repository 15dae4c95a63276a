#pragma once

#include "update/ScriptLine.h"

#include <QString>

#include <functional>

// Whoever starts an update run and shows its course: the client's progress window and message
// boxes, or a terminal. The run itself shows nothing; it tells its observer, in this order:
// runBegins, (warning)*, linesFound, then for each line lineStarting and lineFinished,
// runSucceeded when everything went well, and runEnds always (also when the run raises its
// failure, before it reaches the caller).
class IRunObserver
{
public:
    virtual ~IRunObserver() = default;

    // The run is about to ask the server to open its log.
    virtual void runBegins() {}
    // Something the person running the update must know that does not stop the run (prepared
    // transactions on the target that are not this program's).
    virtual void warning(const QString &text) = 0;
    // `total` lines are pending and about to be executed.
    virtual void linesFound(int total) { (void)total; }
    // Line `position` (1-based) of `total` is about to be executed.
    virtual void lineStarting(int position, int total, const script::LineInfo &line)
    {
        (void)position;
        (void)total;
        (void)line;
    }
    // Line `position` of `total` is done with, executed and recorded or failed (a failure then
    // ends the run).
    virtual void lineFinished(int position, int total)
    {
        (void)position;
        (void)total;
    }
    // Every pending line was executed and recorded and the run log is closed.
    virtual void runSucceeded() = 0;
    // The run is over, whichever way.
    virtual void runEnds() {}

    // Called between the steps of a line; a window repaints here.
    virtual void keepAlive() {}

    // What the run can be kept waiting for: the Update Server's answer to a request, or a
    // blocking call on the target database (a line's statement waiting for a record another
    // transaction holds; lock waits have no time limit).
    enum class Wait { Server, Database };
    // Called about every 100 ms while the run waits, on the run's own thread, with how long this
    // wait has lasted; waitOver follows once it ends, whichever way. It must not call the
    // server itself.
    virtual void waiting(Wait what, qint64 waitedMs)
    {
        (void)what;
        (void)waitedMs;
    }
    virtual void waitOver(Wait what) { (void)what; }
    // Runs one blocking call on the target database: the execution of a statement of a line,
    // the prepare or the commit of its transaction. It may run on another thread, provided this
    // returns only once it is over and raises what it raised; the target's attachment is then
    // used by that one thread meanwhile. By default, a plain call.
    virtual void onTarget(const std::function<void()> &call) { call(); }
    // Asked after each line executed and recorded: true ends the run there, the line done kept,
    // the run log closed.
    virtual bool stopRequested() const { return false; }
};
