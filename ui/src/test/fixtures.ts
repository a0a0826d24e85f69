import type { PullRequest, Repo } from '../api/types';

export function makePr(id: number, overrides: Partial<PullRequest> = {}): PullRequest {
  return {
    id,
    repo_id: 1,
    pr_number: id * 10,
    pr_title: `Title of PR ${id}`,
    pr_url: `https://github.com/acme/widgets/pull/${id * 10}`,
    author_handle: 'alice',
    session_id: null,
    head_sha: null,
    ignored: false,
    closed: false,
    github_repo: 'acme/widgets',
    latest_review_status: 'completed',
    latest_review_id: id * 100,
    ...overrides,
  };
}

export function makeRepo(id: number, githubRepo: string): Repo {
  return { id, github_repo: githubRepo, local_path: `/home/me/src/${githubRepo.split('/')[1]}` };
}
