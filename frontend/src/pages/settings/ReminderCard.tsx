import { App, Card, TimePicker } from 'antd';
import dayjs, { type Dayjs } from 'dayjs';
import { useEffect, useState } from 'react';
import { getConfig, setConfig } from '../../api/commands';
import { DEFAULT_REMINDER_TIME, reminderTimeOf } from './settingsText';

const REMINDER_TIME = 'all_day_reminder_time';

function timeValue(hhmm: string): Dayjs {
  const [hour, minute] = hhmm.split(':').map(Number);
  return dayjs().startOf('day').hour(hour).minute(minute);
}

/** When tasks due on a day without a time of day are reminded. */
export function ReminderCard() {
  const { message } = App.useApp();
  const [time, setTime] = useState(DEFAULT_REMINDER_TIME);

  useEffect(() => {
    let alive = true;
    getConfig(REMINDER_TIME).then(
      (value) => alive && setTime(reminderTimeOf(value)),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  const change = async (value: Dayjs | null) => {
    const picked = value ? value.format('HH:mm') : DEFAULT_REMINDER_TIME;
    try {
      await setConfig(REMINDER_TIME, picked);
      setTime(picked);
      message.success(`全天任务提醒时刻已设为 ${picked}`);
    } catch (err) {
      message.error(`保存失败: ${String(err)}`);
    }
  };

  return (
    <Card title="待办提醒" className="settings-card">
      <div className="settings-row">
        <div className="settings-row-text">
          <div className="settings-row-label">全天任务的提醒时刻</div>
          <div className="settings-hint">只设了日期、没有具体时刻的任务，会在截止当天的这个时刻提醒</div>
        </div>
        <TimePicker
          aria-label="全天任务的提醒时刻"
          format="HH:mm"
          minuteStep={5}
          allowClear={false}
          needConfirm={false}
          style={{ width: 120 }}
          value={timeValue(time)}
          onChange={(value) => void change(value)}
        />
      </div>
    </Card>
  );
}
