#pragma once

// How a new connection's network thread is chosen.
enum LBStrategy : int {
    LB_CURRENT_THREAD = 0,
    LB_LEAST_LOAD = 1,
    // The thread that already carries the connection's group, else the least loaded one.
    LB_GROUP = 2,
};
