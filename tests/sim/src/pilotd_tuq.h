// pilotd_double's controller mode: see pilotd_tuq.cpp.
#ifndef CL_TESTS_SIM_PILOTD_TUQ_H
#define CL_TESTS_SIM_PILOTD_TUQ_H

// The file in the record directory that gets one line a request:
// "object action parm1 parm2 objname\n".
#define PILOTD_TUQ_RECORD "tuq_requests"

// Attaches the process to the controller (it must be the controller's child)
// and serves its requests until a normal stop; every request is answered
// with success.  Exit status: 0, or 2 when the process cannot be attached.
int pilotd_tuq_serve(const char *record_dir);

#endif
