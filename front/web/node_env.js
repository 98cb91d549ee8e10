// The command under node sees the process's environment (QIM_FONT names the console font), as a
// native command does.
Module['preRun'] = [function () { Object.assign(ENV, process.env); }];
