#pragma once

// What the recording bar's buttons ask for. The implementer must also be a QObject: the bar
// holds it weakly and stops sending once it is destroyed.
class RecordingBarDelegate {
public:
    virtual ~RecordingBarDelegate() = default;
    virtual void barStop() = 0;
    virtual void barPauseResume() = 0;
    virtual void barRestart() = 0;
    virtual void barDiscard() = 0;
    virtual void barToggleCamera() = 0;
};
