#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <memory>

class PlaybackDecoder;

// Pictures spread evenly over a movie, for the trimming time line; decoded one after the other
// by a decoder of its own, so the player is not disturbed.
class FilmstripLoader final : public QObject {
    Q_OBJECT
public:
    explicit FilmstripLoader(QObject* parent = nullptr);
    ~FilmstripLoader() override;

    // Starts over; nothing arrives for a movie without pictures.
    void load(const QString& path, double duration, int count, QSize pictureSize);
    int count() const { return m_count; }

signals:
    void pictureReady(int index, const QImage& picture);

private:
    void next();
    void poll();

    std::unique_ptr<PlaybackDecoder> m_decoder;
    QTimer m_poll; // the decoder hands pictures over without telling: look every few ms
    double m_duration = 0;
    int m_count = 0;
    int m_index = 0;
};
