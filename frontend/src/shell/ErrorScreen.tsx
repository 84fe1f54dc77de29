import { Button, Result } from 'antd';
import { Component, Fragment, type ErrorInfo, type ReactNode } from 'react';

interface State {
  error: unknown;
  hasError: boolean;
  /** Bumped by "重试" so that everything below is drawn afresh, with fresh component state. */
  attempt: number;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message || '未知错误';
  if (typeof error === 'string' && error !== '') return error;
  return '未知错误';
}

/** Replaces the whole interface with an error result when drawing any part of it fails. */
export class ErrorScreen extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, hasError: false, attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, hasError: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('页面出错了', error, info.componentStack);
  }

  private retry = () => {
    this.setState((s) => ({ error: null, hasError: false, attempt: s.attempt + 1 }));
  };

  render() {
    if (this.state.hasError) {
      return (
        <Result
          status="error"
          title="页面出错了"
          subTitle={messageOf(this.state.error)}
          extra={
            <Button type="primary" onClick={this.retry}>
              重试
            </Button>
          }
        />
      );
    }
    return <Fragment key={this.state.attempt}>{this.props.children}</Fragment>;
  }
}
