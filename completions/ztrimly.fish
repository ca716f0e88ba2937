# SPDX-License-Identifier: GPL-3.0-or-later
complete -c ztrimly -l plan -d 'Show what would change; write nothing'
complete -c ztrimly -l apply -d 'Write an adjusted copy beside each project'
complete -c ztrimly -l measure -x -a 'peak true-peak loudness' -d 'What the target is'
complete -c ztrimly -l threads -x -d 'Audio files measured at once'
complete -c ztrimly -l format -x -a 'text json tsv' -d 'Output format'
complete -c ztrimly -s q -l quiet -d 'Show no progress line'
complete -c ztrimly -s h -l help -d 'Show the help'
complete -c ztrimly -l version -d 'Show the version'
