// The threads that the parallel steps of a count run on.
//
// They are kept from one step to the next, at most one for each processor that the process may
// run on, besides the calling thread. Starting and ending threads for every step cost more than
// the smaller steps themselves: a thread that ends gives its stack back, and every such change to
// the address space interrupts all the process's running threads.
//
// A step is a job of count indices. The thread that runs it and any idle thread of the pool claim
// its indices one at a time until none is left, so a step that runs within a step (the parallel
// sort) is done even when every thread of the pool is busy, and a job with more indices than
// there are threads still runs to its end.

#include "counting/base/workerpool.h"

#include "platform/system.h"

#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

class WorkerPool {
public:
    WorkerPool() : maxThreads(std::size_t(System::availableProcessors() - 1))
    {
        // Steps run within steps at most a few deep on each thread; room for them is taken now,
        // so that running a step allocates nothing once the threads are started.
        jobs.reserve(std::max<std::size_t>(64, 4 * (maxThreads + 1)));
    }
    ~WorkerPool();
    void run(int count, const std::function<void(int)> &work);
    int size();

private:
    struct Job {
        const std::function<void(int)> &work;
        int count;
        int next = 0; // the next index to claim
        int done = 0;
        bool outOfMemory = false;
    };
    bool runNext(std::unique_lock<std::mutex> &held, Job &job);
    void serve();
    int startThreads(std::size_t wanted);

    const std::size_t maxThreads;
    std::mutex lock;
    std::condition_variable jobCame; // for the idle threads: a job came, or the pool is stopping
    std::condition_variable jobDone; // for the threads that wait for their jobs: a job was done
    std::vector<Job *> jobs; // those with indices left to claim
    std::vector<std::thread> threads;
    bool stopping = false;
};

// Claims the next index of job and runs it, with the lock released meanwhile; false if none was
// left to claim.
bool WorkerPool::runNext(std::unique_lock<std::mutex> &held, Job &job)
{
    if (job.next == job.count)
        return false;
    const int index = job.next++;
    if (job.next == job.count)
        jobs.erase(std::find(jobs.begin(), jobs.end(), &job));
    held.unlock();
    bool outOfMemory = false;
    try {
        job.work(index);
    } catch (const std::bad_alloc &) {
        outOfMemory = true;
    }
    held.lock();
    job.outOfMemory |= outOfMemory;
    if (++job.done == job.count)
        jobDone.notify_all();
    return true;
}

void WorkerPool::serve()
{
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
        jobCame.wait(held, [this] { return stopping || !jobs.empty(); });
        if (stopping)
            return;
        runNext(held, *jobs.front());
    }
}

// Starts threads until there are wanted of them or as many as the pool may have, if the system
// gives them; returns how many there are. The lock must be held.
int WorkerPool::startThreads(std::size_t wanted)
{
    try {
        const int starter = System::processorToStartOn();
        while (threads.size() < qMin(maxThreads, wanted)) {
            const int helper = int(threads.size()) + 1;
            threads.emplace_back([this, starter, helper] {
                System::settleOnProcessor(starter, helper);
                serve();
            });
        }
    } catch (const std::exception &) {
        // No more threads (or no memory for one): those there are do the work.
    }
    return int(threads.size());
}

void WorkerPool::run(int count, const std::function<void(int)> &work)
{
    Job job{work, count};
    std::unique_lock<std::mutex> held(lock);
    jobs.push_back(&job);
    const int helpers = qMin(count - 1, startThreads(std::size_t(count - 1)));
    // Only as many idle threads are woken as the job has indices for besides this one, and with
    // the lock released, so that they need not wait for it: waking a thread takes the waker some
    // microseconds, and many more on a virtual machine whose processor sleeps.
    held.unlock();
    for (int i = 0; i < helpers; ++i)
        jobCame.notify_one();
    held.lock();
    while (runNext(held, job)) {
    }
    jobDone.wait(held, [&] { return job.done == job.count; });
    if (job.outOfMemory)
        throw std::bad_alloc();
}

int WorkerPool::size()
{
    const std::lock_guard<std::mutex> held(lock);
    return 1 + startThreads(maxThreads);
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard<std::mutex> held(lock);
        stopping = true;
    }
    jobCame.notify_all();
    for (std::thread &thread : threads)
        thread.join();
}

WorkerPool &pool()
{
    static WorkerPool pool;
    return pool;
}

} // namespace

void runOnThreads(int count, const std::function<void(int)> &work)
{
    if (count > 0)
        pool().run(count, work);
}

int poolThreads()
{
    return pool().size();
}
