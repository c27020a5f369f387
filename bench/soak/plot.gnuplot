# The soak run's plot: memory against work done, and descriptors, threads
# and main-loop sources. Called by soak.py: gnuplot -e "csv='...'; png='...'" plot.gnuplot
set datafile separator ','
set terminal pngcairo size 1200,900 font ',10'
set output png
set key autotitle columnhead
set multiplot layout 2,1
set title 'Memory against work done'
set xlabel 'bridge calls (thousands)'
set ylabel 'MiB'
set key left top
set grid
plot csv using ($3/1000):($8/1024) with lines lw 2 title 'UI RSS', \
     csv using ($3/1000):($9/1024) with lines lw 2 title 'UI PSS', \
     csv using ($3/1000):($10/1024) with lines title 'UI anonymous', \
     csv using ($3/1000):($14/1024) with lines title 'web RSS', \
     csv using ($3/1000):($15/1024) with lines title 'web PSS', \
     csv using ($3/1000):($18/1024) with lines title 'network RSS'
set title 'Descriptors, threads, main-loop sources and framework counts (UI process)'
set ylabel 'count'
plot csv using ($3/1000):11 with lines lw 2 title 'UI fds', \
     csv using ($3/1000):12 with lines lw 2 title 'UI threads', \
     csv using ($3/1000):19 with lines title 'GLib sources', \
     csv using ($3/1000):20 with lines title 'resources', \
     csv using ($3/1000):21 with lines title 'page listeners', \
     csv using ($3/1000):22 with lines title 'pending calls'
unset multiplot
