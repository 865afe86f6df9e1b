#pragma once
// Keeps a canvas's graph from changing while a run of it lasts: while active,
// it swallows the gestures that would create, delete, move, rename or connect
// nodes, and opens the node code dialog read-only. Looking stays possible:
// selecting, panning, zooming, reading code. Each refused gesture is told
// through refused(), so that the window can say why.

#include <QObject>
#include <QPointer>

class CanvasWidget;

class RunEditGuard final : public QObject {
    Q_OBJECT
public:
    explicit RunEditGuard(CanvasWidget *canvas, QObject *parent = nullptr);
    ~RunEditGuard() override;

    void set_active(bool active);
    bool is_active() const { return active_; }

    // The status line shown for a refused gesture.
    static QString refused_text();

signals:
    void refused();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool inside_canvas(const QObject *object) const;

    QPointer<CanvasWidget> canvas_;
    bool active_ = false;
};
